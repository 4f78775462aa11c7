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
  expect_error(write_vtb(data.frame(row.names = 1:3), file.path(directory, "x.vtb"), form = "pc"),
               "data has 3 rows but no columns", class = "vortab_usage_error")
  expect_identical(listing(directory), character())
})

test_that("an existing file is replaced only with overwrite = TRUE, a directory never", {
  directory <- withr::local_tempdir()
  target <- file.path(directory, "kept.vtb")
  writeLines("old", target)
  error <- expect_error(write_vtb(data.frame(A = 1), target, form = "mac"), class = "vortab_host_error")
  expect_identical(error$errno, 17L)
  expect_match(conditionMessage(error), "kept.vtb exists; pass overwrite = TRUE to replace it", fixed = TRUE)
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

test_that("a frame read_vtb gave writes back byte for byte, form and all taken from the frame", {
  directory <- withr::local_tempdir()
  # Stored names with inner blanks and a name met twice, two comment records,
  # single precision, type code 5 and opening values 3 and 7.
  bytes <- mac_bytes(c("MY VAR", "A B$", "X", "X"), list(list(1, "T", 2, 3), list(-0.5, "", 4, 5)), precision = 1,
                     comments = c("ONE", "$ END OF IT"), opening = c(20, 3, 7))
  bytes[12 + 144 + 8] <- as.raw(5)
  sources <- c(example_file(c("PCDOUBLE.VTB", "PCSINGLE.VTB", "MACDOUBL.VTB", "MACSINGL.VTB")),
               fixture(directory, "odd", "mac", bytes), fixture(directory, "odd", "pc", bytes))
  out <- file.path(directory, "back.vtb")
  for (source in sources) {
    frame <- read_vtb(source)
    write_vtb(frame, out, overwrite = TRUE)
    expect_identical(readBin(out, "raw", 1e6), readBin(source, "raw", 1e6), label = basename(source))
    # So does a plain data frame of it.
    write_vtb(as.data.frame(frame), out, overwrite = TRUE)
    expect_identical(readBin(out, "raw", 1e6), readBin(source, "raw", 1e6), label = basename(source))
  }
  # A renamed column gets a record of its new name; the others keep theirs.
  frame <- read_vtb(sources[[5]])
  names(frame)[1] <- "RENAMED"
  write_vtb(frame, out, overwrite = TRUE, form = "pc")
  meta <- read_vtb_metadata(out)
  expect_identical(meta$variables$stored_name, c("RENAMED     ", "A B     $   ", "X           ", "X           "))
  expect_identical(c(meta$form, meta$type_code, meta$precision), c("pc", "5", "1"))
  expect_identical(meta$opening, c(20L, 3L, 7L))
  expect_error(write_vtb(`attr<-`(frame, "type_code", 12L), out, overwrite = TRUE), "type_code must be",
               class = "vortab_usage_error")
})

test_that("text is written from its own encoding: latin1 as UTF-8 would be, invalid UTF-8 refused", {
  directory <- withr::local_tempdir()
  texts <- c("caf\u00e9", "NEW YORK", "", "\u00a3\u00e6 12 bytes.", "\u00fc")
  latin1 <- iconv(texts, "UTF-8", "latin1")
  expect_true(all(Encoding(latin1[c(1, 4, 5)]) == "latin1"))
  for (form in c("pc", "mac")) {
    utf8_path <- file.path(directory, paste0("utf8.", form))
    latin1_path <- file.path(directory, paste0("latin1.", form))
    write_vtb(data.frame(T = texts), utf8_path, form = form)
    write_vtb(data.frame(T = latin1), latin1_path, form = form)
    expect_identical(readBin(latin1_path, "raw", 1e6), readBin(utf8_path, "raw", 1e6), label = form)
    expect_identical(as.vector(read_vtb(latin1_path)$T), texts)
  }
  # The refusals are the same whichever the encoding.
  for (refused in c("trailing ", "\u00a4", "thirteen byte", "a\u0085")) {
    target <- file.path(directory, "refused.vtb")
    utf8_error <- expect_error(write_vtb(data.frame(T = refused), target, form = "pc"), class = "vortab_usage_error")
    latin1_error <- expect_error(write_vtb(data.frame(T = iconv(refused, "UTF-8", "latin1")), target, form = "pc"),
                                 class = "vortab_usage_error")
    expect_identical(conditionMessage(latin1_error), conditionMessage(utf8_error), label = refused)
  }
  invalid <- c("fine", "caf\xe9")
  Encoding(invalid) <- "UTF-8"
  error <- expect_error(write_vtb(data.frame(T = invalid), target, form = "pc"), class = "vortab_usage_error")
  expect_match(conditionMessage(error), "column T, row 2: .*UTF-8")
  bytes <- "x"
  Encoding(bytes) <- "bytes"
  bytes <- paste0(bytes, "\xff")
  Encoding(bytes) <- "bytes"
  expect_error(write_vtb(data.frame(T = bytes), target, form = "pc"), "column T, row 1: the string is marked as bytes",
               class = "vortab_usage_error")
  expect_identical(listing(directory), sort(c("latin1.mac", "latin1.pc", "utf8.mac", "utf8.pc")))
})

test_that("a path the locale's encoding cannot name is an error", {
  directory <- withr::local_tempdir()
  withr::local_locale(c(LC_CTYPE = "C"))
  path <- file.path(directory, "caf\u00e9.vtb")
  expect_error(write_vtb(data.frame(A = 1), path, form = "pc"), "cannot be named in this locale's encoding",
               class = "vortab_usage_error")
  expect_error(read_vtb(path), "cannot be named in this locale's encoding", class = "vortab_usage_error")
  expect_identical(listing(directory), character())
})
