write_vtb <- function(data, file, form = attr(data, "form"), precision = attr(data, "precision") %||% 2,
                      comments = attr(data, "comments") %||% character(), overwrite = FALSE) {
  if (!is.data.frame(data)) usage_error("data must be a data frame")
  if (is.null(form)) {
    usage_error("form must be given: \"pc\" or \"mac\" (the data carry no form attribute from read_vtb)")
  }
  if (!is.numeric(precision) || length(precision) != 1 || is.na(precision) || !(precision %in% c(1, 2))) {
    usage_error("precision must be 1 or 2")
  }
  if (!is.logical(overwrite) || length(overwrite) != 1 || is.na(overwrite)) {
    usage_error("overwrite must be TRUE or FALSE")
  }
  if (ncol(data) == 0 && nrow(data) > 0) {
    usage_error(sprintf("data has %d rows but no columns: a file of no variables holds no cases", nrow(data)))
  }
  type_code <- attr(data, "type_code") %||% 1L
  opening <- attr(data, "opening") %||% c(20L, 0L, 0L)
  if (!is.numeric(type_code) || !is.numeric(opening)) usage_error("the type_code and opening attributes must be numbers")
  .Call(vtb_write, data, path_argument(file, "file"), form, as.integer(precision), as.character(comments),
        as.integer(type_code), as.integer(opening), overwrite)
  invisible(data)
}

convert_vtb <- function(file, dir, overwrite = FALSE) {
  if (!is.logical(overwrite) || length(overwrite) != 1 || is.na(overwrite)) {
    usage_error("overwrite must be TRUE or FALSE")
  }
  out <- .Call(vtb_convert, path_argument(file, "file"), path_argument(dir, "dir"), overwrite)
  if (isTRUE(attr(out, "source_ended"))) {
    warning(sprintf("%s: ends inside a case; the %.0f whole cases before it were written", file, attr(out, "cases")),
            call. = FALSE)
  }
  if (nzchar(attr(out, "became_missing"))) {
    warning(sprintf("%s: %s", file, attr(out, "became_missing")), call. = FALSE)
  }
  invisible(as.vector(out))
}
