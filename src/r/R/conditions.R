# Read and write the system files of the VORTAB statistics package (PC and
# Macintosh form) as data frames, over the same C++ library as tramo,
# vtbtool and the Python module.

# Base R has it only from 4.4 on.
`%||%` <- function(x, y) if (is.null(x)) y else x

# Signals an error condition of class c(class, "vortab_error", "error",
# "condition"), called from the package's C++ too.
vtb_abort <- function(class, message, path = NULL, reason = NULL, errno = NULL) {
  condition <- structure(
    class = c(class, "vortab_error", "error", "condition"),
    list(message = message, call = NULL, path = path, reason = reason, errno = errno)
  )
  stop(condition)
}

usage_error <- function(message) vtb_abort("vortab_usage_error", message)

# A path argument: one string, which the locale's encoding can name (R
# would otherwise spell the characters it cannot as "<U+00E9>").
path_argument <- function(path, what) {
  if (!is.character(path) || length(path) != 1 || is.na(path)) {
    usage_error(sprintf("%s must be one file path", what))
  }
  marked <- Encoding(path)
  if (marked %in% c("UTF-8", "latin1") && is.na(iconv(path, marked, ""))) {
    usage_error(sprintf("%s: %s cannot be named in this locale's encoding (%s); use a locale that can name it",
                        what, enc2utf8(path), l10n_info()[["codeset"]] %||% "unknown"))
  }
  enc2native(path)
}

# The bytes a read takes, and the name messages give them: a path as it is;
# a raw vector; a connection or a compressed file read whole into memory.
vtb_source <- function(file) {
  if (is.raw(file)) return(list(file = file, shown = "raw vector"))
  if (inherits(file, "connection")) {
    shown <- summary(file)$description
    return(list(file = connection_bytes(file), shown = shown))
  }
  path <- path_argument(file, "file")
  if (grepl("[.](gz|bz2|xz)$", path, ignore.case = TRUE) && file.exists(path) && !dir.exists(path)) {
    # gzfile reads gzip, bzip2 and xz alike.
    connection <- gzfile(path, "rb")
    on.exit(close(connection))
    return(list(file = connection_bytes(connection), shown = path))
  }
  list(file = path, shown = NULL)
}

# Every byte of a binary connection from where it stands; one not open is
# opened for this and closed again.
connection_bytes <- function(connection) {
  if (!isOpen(connection)) {
    open(connection, "rb")
    on.exit(close(connection))
  } else if (summary(connection)$text != "binary") {
    usage_error(sprintf("file: the connection %s is open in text mode; open it in binary mode (\"rb\")",
                        summary(connection)$description))
  }
  chunks <- list()
  size <- 2^20
  repeat {
    chunk <- readBin(connection, "raw", size)
    if (length(chunk) == 0) break
    chunks[[length(chunks) + 1]] <- chunk
    size <- min(size * 2, 2^28)
  }
  unlist(chunks, use.names = FALSE) %||% raw()
}

# Warns, once, of text that became U+FFFD.
warn_replaced <- function(shown, bytes, controls, encoding) {
  if (bytes + controls > 0) {
    parts <- c(if (bytes > 0) sprintf("%.0f bytes that do not decode as %s", bytes, encoding),
               if (controls > 0) sprintf("%.0f control characters", controls))
    warning(sprintf("%s: %.0f characters of text became U+FFFD (%s)", shown, bytes + controls,
                    paste(parts, collapse = " and ")), call. = FALSE)
  }
}
