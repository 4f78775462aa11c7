# Read and write the system files of the VORTAB statistics package (PC and
# Macintosh form) as data frames, over the same C++ library as tramo,
# vtbtool and the Python module.

# Signals an error condition of class c(class, "vortab_error", "error",
# "condition"), called from the package's C++.
vtb_abort <- function(class, message, path = NULL, reason = NULL, errno = NULL) {
  condition <- structure(
    class = c(class, "vortab_error", "error", "condition"),
    list(message = message, call = NULL, path = path, reason = reason, errno = errno)
  )
  stop(condition)
}

# Warns of text bytes that did not decode, if any.
warn_replaced <- function(file, replaced, encoding) {
  if (replaced > 0) {
    warning(sprintf("%s: %.0f bytes do not decode as %s and were replaced with U+FFFD", file, replaced, encoding),
            call. = FALSE)
  }
}

read_vtb <- function(file, col_select = NULL, skip = 0, n_max = Inf, encoding = NULL, form = NULL) {
  frame <- .Call(vtb_read, file, col_select, skip, n_max, encoding, form)
  warn_replaced(file, attr(frame, "replaced_bytes"), attr(frame, "encoding"))
  attr(frame, "replaced_bytes") <- NULL
  if (requireNamespace("tibble", quietly = TRUE)) {
    kept <- attributes(frame)[c("form", "precision", "comments", "encoding")]
    frame <- tibble::new_tibble(frame, nrow = .row_names_info(frame, 2L))
    # One by one: attributes<- would spell the row names out.
    for (name in names(kept)) attr(frame, name) <- kept[[name]]
  }
  frame
}

read_vtb_metadata <- function(file, encoding = NULL, form = NULL) {
  meta <- .Call(vtb_metadata, file, encoding, form)
  warn_replaced(file, meta$replaced_bytes, meta$encoding)
  meta$replaced_bytes <- NULL
  structure(meta, class = "vtb_metadata")
}

print.vtb_metadata <- function(x, ...) {
  cat(sprintf("<VORTAB system file: %s form, precision %d, %d variables, %.0f cases>\n",
              x$form, x$precision, nrow(x$variables), x$case_count))
  print(x$variables, row.names = FALSE)
  invisible(x)
}

write_vtb <- function(data, file, form, precision = 2, comments = character(), overwrite = FALSE) {
  if (missing(form)) {
    vtb_abort("vortab_usage_error", "form must be given: \"pc\" or \"mac\"")
  }
  if (!is.data.frame(data)) {
    vtb_abort("vortab_usage_error", "data must be a data frame")
  }
  if (!is.numeric(precision) || length(precision) != 1 || is.na(precision) || !(precision %in% c(1, 2))) {
    vtb_abort("vortab_usage_error", "precision must be 1 or 2")
  }
  if (!is.logical(overwrite) || length(overwrite) != 1 || is.na(overwrite)) {
    vtb_abort("vortab_usage_error", "overwrite must be TRUE or FALSE")
  }
  .Call(vtb_write, data, file, form, as.integer(precision), as.character(comments), overwrite)
  invisible(data)
}

convert_vtb <- function(file, dir, overwrite = FALSE) {
  if (!is.logical(overwrite) || length(overwrite) != 1 || is.na(overwrite)) {
    vtb_abort("vortab_usage_error", "overwrite must be TRUE or FALSE")
  }
  out <- .Call(vtb_convert, file, dir, overwrite)
  if (isTRUE(attr(out, "source_ended"))) {
    warning(sprintf("%s: ends inside a case; the %.0f whole cases before it were written", file, attr(out, "cases")),
            call. = FALSE)
  }
  if (nzchar(attr(out, "became_missing"))) {
    warning(sprintf("%s: %s", file, attr(out, "became_missing")), call. = FALSE)
  }
  invisible(as.vector(out))
}
