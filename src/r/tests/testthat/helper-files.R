# Fixture files for the vortab tests. Mac-form files are laid out here from
# the file layout alone; their PC form comes from the end-to-end tests'
# independent builder (system_file.py, a link to tests/e2e/system_file.py
# in the repository, a copy in the package's tarball), so that neither
# shares a line with the format library.

library(vortab)

builder <- test_path("system_file.py")
vtbtool <- Sys.getenv("VTBTOOL")
python <- Sys.getenv("PYTHON", Sys.which("python3"))

# The example files installed with the package.
example_file <- function(name) system.file("extdata", name, package = "vortab", mustWork = TRUE)

# The PC form and the big files come from the Python builder.
skip_without_python <- function() {
  if (!nzchar(python)) skip("no python3 to build the PC-form fixtures with")
}

mac_missing <- as.raw(c(0xC7, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE1))  # most significant byte first
pc_marker_number <- as.raw(c(0xC7, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE3))

big_integers <- function(values) writeBin(as.integer(values), raw(), size = 4, endian = "big")

# 12 bytes; a name ending in "$" is a character variable.
name_record <- function(name) {
  bytes <- charToRaw(name)
  if (length(bytes) == 0) return(rep(charToRaw(" "), 12))
  if (bytes[length(bytes)] == charToRaw("$")) {
    bytes <- bytes[-length(bytes)]
    return(c(bytes, rep(charToRaw(" "), 8 - length(bytes)), charToRaw("$   ")))
  }
  c(bytes, rep(charToRaw(" "), 12 - length(bytes)))
}

padded <- function(bytes, width) c(bytes, rep(charToRaw(" "), width - length(bytes)))[seq_len(width)]

# A Mac-form file's bytes. Each case is a list of values in name order: for
# a numeric variable its bytes most significant first (raw) or a number,
# for a character variable its bytes (raw, or a string of bytes) padded to 12.
mac_bytes <- function(names, cases, precision = 2, comments = "$ END", opening = c(20, 0, 0)) {
  character <- endsWith(names, "$")
  out <- c(big_integers(opening), unlist(lapply(comments, function(c) padded(charToRaw(c), 72))),
           big_integers(c(length(names), 1, precision)), unlist(lapply(names, name_record)))
  for (case in cases) {
    numeric <- raw()
    text <- raw()
    for (i in seq_along(names)) {
      value <- case[[i]]
      if (character[i]) {
        text <- c(text, padded(if (is.raw(value)) value else charToRaw(value), 12))
      } else if (is.raw(value)) {
        numeric <- c(numeric, value)
      } else {
        numeric <- c(numeric, writeBin(as.double(value), raw(), size = 4 * precision, endian = "big"))
      }
    }
    out <- c(out, numeric, text)
  }
  out
}

# Writes the Mac-form bytes, or their PC form made by the independent
# builder, into `directory`; returns the path.
fixture <- function(directory, name, form, bytes) {
  mac <- file.path(directory, paste0(name, ".mac"))
  writeBin(bytes, mac)
  if (form == "mac") return(mac)
  skip_without_python()
  pc <- file.path(directory, paste0(name, ".pc"))
  status <- system2(python, c(builder, "pc", mac, pc))
  stopifnot(status == 0)
  pc
}

# The bits of doubles, for comparisons to the bit (NaN payloads, -0).
bits <- function(values) writeBin(as.double(values), raw(), size = 8)

# What vtbtool info says of a file; the comparisons are made where the
# tests run beside the build (VTBTOOL set), skipped elsewhere.
vtbtool_reason <- function(path) {
  if (!nzchar(vtbtool)) skip("VTBTOOL is not set: no vtbtool to compare with")
  json <- suppressWarnings(system2(vtbtool, c("info", "--json", path), stdout = TRUE, stderr = FALSE))
  jsonlite::fromJSON(paste(json, collapse = "\n"))$reason
}

# A Mac-form file of 256 double-precision variables, `bytes` long (its
# cases a hole, read as zeros).
big_file <- function(directory, bytes) {
  path <- file.path(directory, "big.vtb")
  names <- paste0("V", 1:256, collapse = ",")
  status <- system2(python, c(builder, "mac", path, "--precision", "2", "--names", names, "--cases", "1",
                              "--hole", format(bytes, scientific = FALSE)))
  stopifnot(status == 0)
  path
}
