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
  expect_identical(meta$type_code, 1L)
  expect_identical(meta$opening, c(20L, 0L, 0L))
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
    list(col_select = "Z", message = "col_select: Can't subset columns that don't exist"),
    list(col_select = 3, message = "col_select: Can't subset columns past the end"),
    list(col_select = 1.5, message = "col_select: Can't subset columns"),
    list(col_select = TRUE, message = "col_select:"),
    list(skip = -1, message = "skip must be a number from 0 on"),
    list(n_max = -2, message = "n_max must be a number from 0 on"),
    list(n_max = "all", message = "n_max must be one number"),
    list(encoding = "klingon", message = "unknown encoding klingon; known: cp437, macroman"),
    list(encoding = "raw", message = "the bytes as stored are not offered"),
    list(form = "amiga", message = "form must be \"pc\" or \"mac\"")
  )
  for (case in usage) {
    arguments <- c(list(mac), case[names(case) != "message"])
    error <- expect_error(do.call(read_vtb, arguments), class = "vortab_usage_error")
    expect_match(conditionMessage(error), case$message, fixed = TRUE)
    expect_no_match(conditionMessage(error), "raw,|, raw", label = case$message)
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

test_that("col_select takes what haven takes: bare names, helpers, negation, positions, a factor as names", {
  directory <- withr::local_tempdir()
  names <- c("AGE", "B", "CITY$", "COUNTRY$", "WEIGHT")
  path <- fixture(directory, "select", "mac", mac_bytes(names, list(list(1, 2, "X", "Y", 5), list(6, 7, "Z", "W", 10))))
  read_names <- function(...) names(read_vtb(path, ...))
  expect_identical(read_names(col_select = c(WEIGHT, AGE)), c("WEIGHT", "AGE"))
  expect_identical(read_names(col_select = starts_with("C")), c("CITY", "COUNTRY"))
  expect_identical(read_names(col_select = -CITY), c("AGE", "B", "COUNTRY", "WEIGHT"))
  expect_identical(read_names(col_select = where(is.character)), c("CITY", "COUNTRY"))
  expect_identical(read_names(col_select = c(5, 1)), c("WEIGHT", "AGE"))
  expect_identical(read_names(col_select = c("B", "AGE")), c("B", "AGE"))
  # The factor's level, not its code (1, which would be AGE).
  expect_identical(read_names(col_select = factor("WEIGHT")), "WEIGHT")
  wanted <- c("CITY", "B")
  expect_identical(read_names(col_select = tidyselect::all_of(wanted)), wanted)
  expect_identical(as.vector(read_vtb(path, col_select = COUNTRY)$COUNTRY), c("Y", "W"))
  error <- expect_error(read_vtb(path, col_select = c(AGE, NOPE)), class = "vortab_usage_error")
  expect_match(conditionMessage(error), "NOPE")
})

test_that("n_max of -1, Inf or NA reads every case", {
  directory <- withr::local_tempdir()
  path <- fixture(directory, "all", "mac", mac_bytes("A", lapply(1:4, list)))
  for (all in list(-1, -1L, Inf, NA, NA_real_, NA_integer_)) {
    expect_identical(as.vector(read_vtb(path, n_max = all)$A), as.double(1:4), label = format(all))
  }
  expect_identical(nrow(read_vtb(path, n_max = 2)), 2L)
})

test_that(".name_repair works as haven's: unique by default, the clean names kept", {
  directory <- withr::local_tempdir()
  path <- fixture(directory, "names", "mac", mac_bytes(c("MY VAR", "X", "X", "", "X_2"), list(list(1, 2, 3, 4, 5))))
  expect_identical(names(read_vtb(path)), c("MY VAR", "X", "X_3", "V4", "X_2"))
  expect_identical(names(read_vtb(path, .name_repair = "universal")), c("MY.VAR", "X", "X_3", "V4", "X_2"))
  expect_identical(names(read_vtb(path, .name_repair = tolower)), c("my var", "x", "x_3", "v4", "x_2"))
  expect_identical(names(read_vtb(path, .name_repair = "check_unique")), c("MY VAR", "X", "X_3", "V4", "X_2"))
})

test_that("a raw vector, a binary connection and a compressed file are read from memory", {
  directory <- withr::local_tempdir()
  path <- fixture(directory, "plain", "pc", mac_bytes(c("N", "T$"), list(list(1, "ONE"), list(2, "TWO"))))
  bytes <- readBin(path, "raw", 1e6)
  expected <- read_vtb(path)
  same <- function(frame) {
    expect_identical(as.vector(frame$N), c(1, 2))
    expect_identical(as.vector(frame$T), c("ONE", "TWO"))
    expect_identical(attributes(frame)[c("form", "comments")], attributes(expected)[c("form", "comments")])
  }
  same(read_vtb(bytes))
  expect_identical(read_vtb_metadata(bytes)$case_count, 2)
  same(read_vtb(file(path)))
  connection <- file(path, "rb")
  same(read_vtb(connection))
  close(connection)
  for (compress in c("gzip", "bzip2", "xz")) {
    packed <- file.path(directory, paste0("plain.vtb.", c(gzip = "gz", bzip2 = "bz2", xz = "xz")[[compress]]))
    connection <- switch(compress, gzip = gzfile(packed, "wb"), bzip2 = bzfile(packed, "wb"), xz = xzfile(packed, "wb"))
    writeBin(bytes, connection)
    close(connection)
    same(read_vtb(packed))
    expect_identical(read_vtb_metadata(packed)$case_count, 2)
    # Named otherwise, it is refused by its compression.
    hidden <- file.path(directory, paste0("packed-", compress, ".vtb"))
    file.copy(packed, hidden)
    error <- expect_error(read_vtb(hidden), class = "vortab_invalid_file")
    expect_match(conditionMessage(error), paste("is compressed with", compress), fixed = TRUE)
    expect_match(conditionMessage(error), "gzfile(path)", fixed = TRUE)
  }
  # Text mode is refused; a bad raw vector is named as such.
  connection <- file(path, "r")
  expect_error(read_vtb(connection), "binary mode", class = "vortab_usage_error")
  close(connection)
  error <- expect_error(read_vtb(bytes[1:50]), class = "vortab_invalid_file")
  expect_match(conditionMessage(error), "^raw vector: not a valid system file")
  # No descriptor is left open by any of these.
  expect_identical(showConnections(), showConnections(all = FALSE))
})

test_that("a pipe is refused as not a regular file, with the way out", {
  directory <- withr::local_tempdir()
  fifo <- file.path(directory, "pipe")
  stopifnot(system2("mkfifo", fifo) == 0)
  error <- expect_error(read_vtb(fifo), class = "vortab_host_error")
  expect_match(conditionMessage(error), "pipe is not a regular file", fixed = TRUE)
  expect_match(conditionMessage(error), "file(path, \"rb\")", fixed = TRUE)
  expect_error(read_vtb("/dev/zero"), "is not a regular file", class = "vortab_host_error")
})

test_that("a file cut inside a case and text that became U+FFFD are warned of", {
  directory <- withr::local_tempdir()
  bytes <- mac_bytes(c("N", "T$"), list(list(1, "A\001B"), list(2, "\x82"), list(3, "C")))
  for (form in c("mac", "pc")) {
    whole <- readBin(fixture(directory, paste0("whole.", form), form, bytes), "raw", 1e6)
    cut <- file.path(directory, paste0("cut.", form))
    # Cut 5 bytes into the last case (the PC form: and its trailer byte).
    writeBin(whole[seq_len(length(whole) - (if (form == "pc") 1 + 22 else 20) + 5)], cut)
    frame <- suppressWarnings(read_vtb(cut, encoding = "utf-8"))
    expect_warning(read_vtb(cut, col_select = N), "ends inside a case .*; the 2 whole cases before it were read")
    # A read that stops before the last whole case does not reach the cut.
    expect_no_warning(read_vtb(cut, col_select = N, n_max = 1))
    expect_identical(as.vector(frame$N), c(1, 2))
    # One warning counts both kinds of replacement.
    warnings <- character()
    withCallingHandlers(read_vtb(cut, encoding = "utf-8", n_max = 2),
                        warning = function(w) {
                          warnings <<- c(warnings, conditionMessage(w))
                          invokeRestart("muffleWarning")
                        })
    warnings <- grep("U+FFFD", warnings, fixed = TRUE, value = TRUE)
    expect_length(warnings, 1)
    expect_match(warnings, "2 characters of text became U+FFFD (1 bytes that do not decode as utf-8 and 1 control characters)",
                 fixed = TRUE)
    expect_identical(as.vector(frame$T), c("A\ufffdB", "\ufffd"))
  }
})

test_that("a header of no variables followed by bytes is an error naming the file", {
  directory <- withr::local_tempdir()
  good <- mac_bytes(c("A", "B"), list(list(1, 2)))
  # The variable count is the 32-bit word after the comment record.
  broken <- good
  broken[12 + 72 + 4] <- as.raw(0)
  path <- file.path(directory, "novars.vtb")
  writeBin(broken, path)
  error <- expect_error(read_vtb(path), class = "vortab_invalid_file")
  expect_match(conditionMessage(error), "novars.vtb: .*names no variables but [0-9]+ bytes follow it")
  expect_error(read_vtb_metadata(path), class = "vortab_invalid_file")
  # No variables and nothing after: an empty frame, rightly.
  empty <- file.path(directory, "empty.vtb")
  writeBin(mac_bytes(character(), list()), empty)
  expect_identical(dim(read_vtb(empty)), c(0L, 0L))
})

test_that("the type code and opening values are kept as attributes", {
  directory <- withr::local_tempdir()
  bytes <- mac_bytes("A", list(list(1)), opening = c(20, 3, 7))
  bytes[12 + 72 + 8] <- as.raw(4)  # the type code's last byte
  frame <- read_vtb(fixture(directory, "typed", "pc", bytes))
  expect_identical(attr(frame, "type_code"), 4L)
  expect_identical(attr(frame, "opening"), c(20L, 3L, 7L))
})

test_that("more cases than a data frame holds is an error, not a frame cut short", {
  skip_without_python()
  directory <- withr::local_tempdir()
  path <- file.path(directory, "huge.vtb")
  # 2^31 cases of 4 bytes, in a hole of 8 GiB that takes no room.
  status <- system2(python, c(builder, "mac", path, "--precision", "1", "--names", "A", "--cases", "1",
                              "--hole", format(4 * 2^31 + 200, scientific = FALSE)))
  stopifnot(status == 0)
  cases <- read_vtb_metadata(path)$case_count
  expect_gt(cases, 2^31 - 1)
  for (select in list(NULL, 1, integer())) {
    expect_error(read_vtb(path, col_select = !!select), "more than a data frame holds", class = "vortab_usage_error")
  }
  expect_identical(nrow(read_vtb(path, skip = 2^31 - 10)), as.integer(cases - 2^31 + 10))
})
