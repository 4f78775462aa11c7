# read_vtb and read_vtb_metadata against files laid out from the file
# layout alone, in both forms and both precisions.

hex <- function(text) as.raw(strtoi(substring(text, seq(1, nchar(text), 2), seq(2, nchar(text), 2)), 16L))

# Every stored number and what it reads as, to the bit. The marker of the
# file's own form reads as NA; R's NA is itself a NaN with payload 1954, so a
# stored NaN with that payload reads as NA too.
double_cases <- list(
  list(stored = 1.5, mac = 1.5, pc = 1.5),
  list(stored = -0, mac = -0, pc = -0),
  list(stored = NaN, mac = NaN, pc = NaN),
  list(stored = hex("7FF0000000000001"), mac = readBin(hex("7FF0000000000001"), "double", 1, 8, endian = "big"),
       pc = readBin(hex("7FF0000000000001"), "double", 1, 8, endian = "big")),
  list(stored = Inf, mac = Inf, pc = Inf),
  list(stored = -5e-324, mac = -5e-324, pc = -5e-324),
  list(stored = mac_missing, mac = NA_real_, pc = NA_real_),
  # The PC marker's number: a number in a Mac-form file, the marker itself
  # once its bytes are reversed into the PC form.
  list(stored = pc_marker_number, mac = readBin(pc_marker_number, "double", 1, 8, endian = "big"), pc = NA_real_),
  list(stored = hex("7FF00000000007A2"), mac = NA_real_, pc = NA_real_)
)

single_values <- list(1.5, -0, hex("7FC00000"), hex("7F800001"), Inf, hex("00000001"), -3.4028234663852886e38)
as_single <- function(value) {
  if (is.raw(value)) readBin(value, "double", 1, 4, endian = "big") else readBin(writeBin(value, raw(), 4), "double", 1, 4)
}

# Text bytes 0x80..0xFF in 11 character values, and what each form's code
# page makes of them (Apple's MacRoman where glibc's table differs).
high_bytes <- as.raw(0x80:0xFF)
text_values <- lapply(seq(1, 128, 12), function(at) high_bytes[at:min(at + 11, 128)])
decoded <- function(bytes, form) {
  if (form == "pc") return(iconv(list(bytes), "CP437", "UTF-8"))
  chars <- vapply(as.list(bytes), function(b) {
    if (b == as.raw(0xC6)) return("\u2206")
    if (b == as.raw(0xF0)) return("\uF8FF")
    iconv(list(b), "MACINTOSH", "UTF-8")
  }, "")
  paste(chars, collapse = "")
}

test_that("numbers read to the bit, missing values as NA, in both forms and precisions", {
  directory <- withr::local_tempdir()
  for (form in c("mac", "pc")) {
    names <- paste0("X", seq_along(double_cases))
    path <- fixture(directory, "doubles", form, mac_bytes(names, list(lapply(double_cases, `[[`, "stored")), 2))
    frame <- read_vtb(path)
    expected <- vapply(double_cases, `[[`, 0, form)
    expect_identical(bits(unlist(frame[1, ])), bits(expected), label = form)
    read <- unname(unlist(frame[1, ]))
    expect_identical(is.na(read) & !is.nan(read), is.na(expected) & !is.nan(expected))
    expect_identical(attr(frame, "precision"), 2L)
    expect_identical(attr(frame, "form"), form)

    names <- paste0("S", seq_along(single_values))
    path <- fixture(directory, "singles", form, mac_bytes(names, list(single_values), 1))
    frame <- read_vtb(path)
    expect_identical(bits(unlist(frame[1, ])), bits(vapply(single_values, as_single, 0)), label = form)
    expect_identical(attr(frame, "precision"), 1L)
  }
})

test_that("text values decode by the form's code page, every byte from 0x80 on", {
  directory <- withr::local_tempdir()
  names <- c("N", paste0("T", seq_along(text_values), "$"))
  for (form in c("mac", "pc")) {
    path <- fixture(directory, "text", form, mac_bytes(names, list(c(list(7), text_values), c(list(8), text_values))))
    frame <- read_vtb(path)
    expected <- vapply(text_values, function(b) sub(" +$", "", decoded(padded(b, 12), form)), "")
    expect_identical(unname(unlist(frame[2, -1])), expected, label = form)
    expect_identical(as.vector(frame$N), c(7, 8))
    expect_identical(attr(frame, "encoding"), if (form == "pc") "cp437" else "macroman")
    expect_identical(attr(frame$T1, "stored_name"), "T1      $   ")
    expect_true(all(Encoding(unlist(frame[1, -1])) == "UTF-8"))
  }
})

test_that("col_select, skip and n_max choose columns and cases", {
  directory <- withr::local_tempdir()
  names <- c("A", "B", "CITY$", "D")
  cases <- lapply(1:6, function(i) list(i, 10 * i, sprintf("C%d", i), -i))
  path <- fixture(directory, "select", "pc", mac_bytes(names, cases))
  cases_of <- function(frame) nrow(frame)
  expect_identical(names(read_vtb(path)), c("A", "B", "CITY", "D"))
  chosen <- read_vtb(path, col_select = c("D", "CITY"))
  expect_identical(names(chosen), c("D", "CITY"))
  expect_identical(as.vector(chosen$CITY), sprintf("C%d", 1:6))
  expect_identical(names(read_vtb(path, col_select = c(4, 1))), c("D", "A"))
  expect_identical(as.vector(read_vtb(path, skip = 2, n_max = 3)$A), c(3, 4, 5))
  expect_identical(as.vector(read_vtb(path, skip = 5)$B), 60)
  expect_identical(cases_of(read_vtb(path, skip = 10)), 0L)
  expect_identical(cases_of(read_vtb(path, n_max = 0)), 0L)
  expect_identical(as.vector(read_vtb(path, col_select = "B", skip = 1, n_max = 1)$B), 20)
  expect_s3_class(read_vtb(path), "tbl_df")
  # Row names stay automatic, as a data frame's are.
  expect_identical(.row_names_info(read_vtb(path)), -6L)
})

test_that("read_vtb_metadata gives the header and the size in cases", {
  directory <- withr::local_tempdir()
  bytes <- mac_bytes(c("AGE", "CITY$", "AGE"), list(list(1, "X", 2), list(3, "Y", 4)), 1,
                     comments = c("FIRST COMMENT", "$ LAST"))
  path <- fixture(directory, "meta", "pc", c(bytes))
  meta <- read_vtb_metadata(path)
  expect_identical(meta$form, "pc")
  expect_identical(meta$precision, 1L)
  expect_identical(meta$comments, c("FIRST COMMENT", "$ LAST"))
  expect_identical(meta$encoding, "cp437")
  expect_identical(meta$case_count, 2)
  expect_identical(meta$trailing_bytes, 0)
  expect_identical(meta$variables$name, c("AGE", "CITY", "AGE_2"))
  expect_identical(meta$variables$stored_name, c("AGE         ", "CITY    $   ", "AGE         "))
  expect_identical(meta$variables$kind, c("numeric", "character", "numeric"))
  expect_identical(meta$variables$index, 1:3)
  # Five bytes more than the cases: trailing bytes.
  mac <- fixture(directory, "tail", "mac", c(bytes, as.raw(1:5)))
  expect_identical(read_vtb_metadata(mac)$trailing_bytes, 5)
  expect_identical(nrow(read_vtb(mac)), 2L)
})

test_that("read errors are conditions with vtbtool's first reason", {
  directory <- withr::local_tempdir()
  good <- mac_bytes(c("A", "B$"), list(list(1, "X")))
  for (cut in c(10, 100, 95)) {
    path <- file.path(directory, sprintf("cut%d.vtb", cut))
    writeBin(good[seq_len(cut)], path)
    error <- expect_error(read_vtb(path), class = "vortab_invalid_file")
    expect_identical(error$reason, vtbtool_reason(path))
    expect_identical(error$path, path)
    expect_error(read_vtb_metadata(path), class = "vortab_invalid_file")
  }
  error <- expect_error(read_vtb(file.path(directory, "none.vtb")), class = "vortab_host_error")
  expect_identical(error$errno, 2L)
  expect_match(conditionMessage(error), "none.vtb: No such file or directory", fixed = TRUE)
  expect_error(read_vtb(directory), class = "vortab_host_error")
  # A form named judges the file in that form.
  mac <- fixture(directory, "good", "mac", good)
  expect_error(read_vtb(mac, form = "pc"), class = "vortab_invalid_file")
  expect_identical(nrow(read_vtb(mac, form = "mac")), 1L)

  usage <- list(
    list(col_select = "Z", message = "no column Z; its columns are: A, B"),
    list(col_select = c("A", "A"), message = "asks for column A twice"),
    list(col_select = c(2, 2), message = "asks for position 2 twice"),
    list(col_select = 3, message = "not one of the file's columns 1..2"),
    list(col_select = 1.5, message = "not one of the file's columns"),
    list(col_select = TRUE, message = "col_select must be NULL, column names or column positions"),
    list(skip = -1, message = "skip must be a number from 0 on"),
    list(n_max = NA, message = "n_max must be one number"),
    list(encoding = "klingon", message = "unknown encoding klingon"),
    list(encoding = "raw", message = "not offered here"),
    list(form = "amiga", message = "form must be \"pc\" or \"mac\"")
  )
  for (case in usage) {
    arguments <- c(list(mac), case[names(case) != "message"])
    error <- expect_error(do.call(read_vtb, arguments), class = "vortab_usage_error")
    expect_match(conditionMessage(error), case$message, fixed = TRUE)
  }
})

test_that("the example files read as vtbtool describes them", {
  frame <- read_vtb(example_file("PCDOUBLE.VTB"))
  expect_identical(dim(frame), c(7L, 5L))
  expect_identical(sum(is.na(frame$SYSTOLIC)), 1L)
  expect_identical(sum(is.na(read_vtb(example_file("MACDOUBL.VTB"))$INCOME)), 1L)
  error <- expect_error(read_vtb(example_file("DAMAGED.VTB")), class = "vortab_invalid_file")
  expect_identical(error$reason, vtbtool_reason(example_file("DAMAGED.VTB")))
})
