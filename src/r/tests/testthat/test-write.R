# write_vtb and convert_vtb: the bytes written against files laid out from
# the file layout, the refusals of values that would not read back as
# given, and publication (nothing under the name unless all went well).

encoded <- function(text, form) iconv(text, "UTF-8", if (form == "pc") "CP437" else "MACINTOSH", toRaw = TRUE)[[1]]

# What a directory holds, the hidden temporary files of a write included.
listing <- function(directory) sort(list.files(directory, all.files = TRUE, no.. = TRUE))

test_that("write_vtb writes the bytes of the layout, and they read back as given", {
  directory <- withr::local_tempdir()
  data <- data.frame(AGE = c(1.5, -0, NaN, NA, Inf), COUNT = c(1L, NA, -7L, 2147483647L, 0L),
                     CITY = c("Z\u00fcrich", "", "  lead", "tab\there\r\n", "12 bytes ok!"))
  for (form in c("mac", "pc")) {
    path <- file.path(directory, paste0("out.", form))
    write_vtb(data, path, form = form, comments = c("FIRST", "SECOND"))
    cases <- lapply(seq_len(nrow(data)), function(i) {
      list(if (is.na(data$AGE[i]) && !is.nan(data$AGE[i])) mac_missing else data$AGE[i],
           if (is.na(data$COUNT[i])) mac_missing else data$COUNT[i], encoded(data$CITY[i], form))
    })
    mac <- mac_bytes(c("AGE", "COUNT", "CITY$"), cases, 2, comments = c("FIRST", "SECOND", "$"))
    expected <- readBin(fixture(directory, paste0("expected.", form), form, mac), "raw", 1e6)
    expect_identical(readBin(path, "raw", 1e6), expected, label = form)
    back <- read_vtb(path)
    expect_identical(bits(back$AGE), bits(data$AGE))
    expect_identical(as.vector(back$COUNT), as.double(data$COUNT))
    expect_identical(as.vector(back$CITY), data$CITY)
    expect_identical(attr(back, "comments"), c("FIRST", "SECOND", "$"))
  }
  single <- data.frame(X = c(0.5, -0, NaN, -Inf, 2^-149, 16777216), N = c(1L, 2L, 3L, 4L, 5L, -16777216L))
  for (form in c("mac", "pc")) {
    path <- file.path(directory, paste0("single.", form))
    write_vtb(single, path, form = form, precision = 1)
    back <- read_vtb(path)
    expect_identical(attr(back, "precision"), 1L)
    expect_identical(bits(back$X), bits(single$X))
    expect_identical(as.vector(back$N), as.double(single$N))
  }
  # No columns, no cases: a header alone (and the PC trailer byte).
  write_vtb(data.frame(), file.path(directory, "empty.pc"), form = "pc")
  expect_identical(read_vtb_metadata(file.path(directory, "empty.pc"))$case_count, 0)
})

test_that("write_vtb refuses what would not read back as given, and publishes nothing", {
  directory <- withr::local_tempdir()
  refusals <- list(
    list(data = data.frame(A = c(1, -1e36)), form = "pc", message = "column A, row 2: -1e+36: the number is the PC form's missing-value marker"),
    list(data = data.frame(A = readBin(mac_missing, "double", 1, 8, endian = "big")), form = "mac",
         message = "is the Macintosh form's missing-value marker"),
    list(data = data.frame(A = 0.1), precision = 1, message = "column A, row 1: 0.10000000000000001: single precision cannot hold the number exactly"),
    list(data = data.frame(A = 1e300), precision = 1, message = "single precision cannot hold"),
    list(data = data.frame(A = 16777217L), precision = 1, message = "16777217: single precision cannot hold"),
    list(data = data.frame(A = NA_real_), precision = 1, message = "NA cannot be written in single precision"),
    list(data = data.frame(T = c("a", NA)), message = "column T, row 2: NA cannot be written in a character variable"),
    list(data = data.frame(T = "a\001b"), message = "a control character other than TAB, LF and CR"),
    list(data = data.frame(T = "a\u0085b"), message = "a control character other than TAB, LF and CR"),
    list(data = data.frame(T = "trailing  "), message = "\"trailing  \" would read back as \"trailing\""),
    list(data = data.frame(T = "thirteen byte"), message = "the text is 13 bytes long; a character value holds 12"),
    list(data = data.frame(T = "\u4e2d"), message = "U+4E2D"),
    list(data = data.frame(F = factor("a")), message = "column F is a factor"),
    list(data = data.frame(L = TRUE), message = "column L is of class logical"),
    list(data = data.frame(D = as.Date("2026-12-25")), message = "column D is of class Date"),
    list(data = data.frame(` A` = 1, check.names = FALSE), message = "blank"),
    list(data = data.frame(LONGCHARNAME = "x"), message = "LONGCHARNAME"),
    list(data = list(A = 1), message = "data must be a data frame"),
    list(data = data.frame(A = 1), form = "dos", message = "form must be \"pc\" or \"mac\""),
    list(data = data.frame(A = 1), precision = 3, message = "precision must be 1 or 2"),
    list(data = data.frame(A = 1), comments = c("$ early", "late"), message = "$"),
    list(data = data.frame(A = 1), comments = strrep("x", 73), message = "72")
  )
  for (case in refusals) {
    target <- file.path(directory, "refused.vtb")
    arguments <- list(case$data, target, form = if (is.null(case$form)) "pc" else case$form)
    if (!is.null(case$precision)) arguments$precision <- case$precision
    if (!is.null(case$comments)) arguments$comments <- case$comments
    error <- expect_error(do.call(write_vtb, arguments), class = "vortab_usage_error", label = case$message)
    expect_match(conditionMessage(error), case$message, fixed = TRUE)
    expect_identical(listing(directory), character(), label = case$message)
  }
  expect_error(write_vtb(data.frame(A = 1), file.path(directory, "x.vtb")), "form must be given",
               class = "vortab_usage_error")
})

test_that("an existing file is replaced only with overwrite = TRUE, a directory never", {
  directory <- withr::local_tempdir()
  target <- file.path(directory, "kept.vtb")
  writeLines("old", target)
  error <- expect_error(write_vtb(data.frame(A = 1), target, form = "mac"), class = "vortab_host_error")
  expect_identical(error$errno, 17L)
  expect_identical(readLines(target), "old")
  write_vtb(data.frame(A = 2), target, form = "mac", overwrite = TRUE)
  expect_identical(as.vector(read_vtb(target)$A), 2)
  dir.create(file.path(directory, "sub"))
  expect_error(write_vtb(data.frame(A = 1), file.path(directory, "sub"), form = "mac", overwrite = TRUE),
               class = "vortab_host_error")
  expect_error(write_vtb(data.frame(A = 1), file.path(directory, "no", "such.vtb"), form = "mac"),
               class = "vortab_host_error")
  expect_identical(listing(directory), c("kept.vtb", "sub"))
})

test_that("convert_vtb translates into a directory as vtbtool convert does", {
  directory <- withr::local_tempdir()
  mac <- fixture(directory, "source", "mac",
                 mac_bytes(c("A", "B$"), list(list(1, "X"), list(mac_missing, "\x82\xe9"))))
  pc_expected <- readBin(fixture(directory, "expected", "pc", readBin(mac, "raw", 1e6)), "raw", 1e6)
  out <- file.path(directory, "out")
  dir.create(out)
  expect_identical(convert_vtb(mac, out), file.path(out, "source.mac"))
  expect_identical(readBin(file.path(out, "source.mac"), "raw", 1e6), pc_expected)
  expect_error(convert_vtb(mac, out), class = "vortab_host_error")
  convert_vtb(mac, out, overwrite = TRUE)
  back <- file.path(directory, "back")
  dir.create(back)
  convert_vtb(file.path(out, "source.mac"), back)
  expect_identical(readBin(file.path(back, "source.mac"), "raw", 1e6), readBin(mac, "raw", 1e6))
  expect_error(convert_vtb(mac, directory), "the source itself", class = "vortab_usage_error")
  # A Mac value of exactly the PC marker's number becomes the PC marker: said.
  odd <- fixture(directory, "odd", "mac", mac_bytes("A", list(list(pc_marker_number))))
  expect_warning(convert_vtb(odd, out), "missing-value marker")
  expect_identical(as.vector(read_vtb(file.path(out, "odd.mac"))$A), NA_real_)
  expect_error(convert_vtb(mac, file.path(directory, "none")), class = "vortab_host_error")
  error <- expect_error(convert_vtb(example_file("DAMAGED.VTB"), out),
                        class = "vortab_invalid_file")
  expect_identical(error$reason, "ends inside name record 2")
  expect_identical(listing(out), c("odd.mac", "source.mac"))
})
