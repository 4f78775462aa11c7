read_vtb <- function(file, col_select = NULL, skip = 0, n_max = Inf, encoding = NULL, form = NULL,
                     .name_repair = "unique") {
  selection <- rlang::enquo(col_select)
  selector <- NULL
  if (!rlang::quo_is_null(selection)) {
    # Called from the C++ with the file's clean names and kinds.
    selector <- function(names, kinds) {
      columns <- lapply(kinds, function(kind) if (kind == "character") character() else numeric())
      names(columns) <- names
      tryCatch(unname(tidyselect::eval_select(selection, columns, allow_rename = FALSE)),
               error = function(e) usage_error(paste0("col_select: ", conditionMessage(e))))
    }
  }
  if (length(n_max) == 1 && (is.na(n_max) || (is.numeric(n_max) && n_max == -1))) n_max <- Inf
  source <- vtb_source(file)
  shown <- source$shown %||% source$file
  frame <- .Call(vtb_read, source$file, source$shown, selector, skip, n_max, encoding, form)
  notes <- attr(frame, "vtb_notes")
  attr(frame, "vtb_notes") <- NULL
  warn_replaced(shown, notes[[1]], notes[[2]], attr(frame, "encoding"))
  if (notes[[3]] > 0) {
    warning(sprintf("%s: ends inside a case (%.0f bytes past the last whole case); the %.0f whole cases before it were read",
                    shown, notes[[3]], notes[[4]]), call. = FALSE)
  }
  kept <- attributes(frame)[c("form", "precision", "comments", "encoding", "type_code", "opening")]
  names(frame) <- vctrs::vec_as_names(names(frame), repair = .name_repair)
  if (requireNamespace("tibble", quietly = TRUE)) {
    frame <- tibble::new_tibble(frame, nrow = .row_names_info(frame, 2L))
    # One by one: attributes<- would spell the row names out.
    for (name in names(kept)) attr(frame, name) <- kept[[name]]
  }
  frame
}

read_vtb_metadata <- function(file, encoding = NULL, form = NULL) {
  source <- vtb_source(file)
  meta <- .Call(vtb_metadata, source$file, source$shown, encoding, form)
  warn_replaced(meta$file, meta$replaced_bytes, meta$replaced_controls, meta$encoding)
  meta$replaced_bytes <- NULL
  meta$replaced_controls <- NULL
  structure(meta, class = "vtb_metadata")
}

print.vtb_metadata <- function(x, ...) {
  cat(sprintf("<VORTAB system file: %s form, precision %d, %d variables, %.0f cases>\n",
              x$form, x$precision, nrow(x$variables), x$case_count))
  print(x$variables, row.names = FALSE)
  invisible(x)
}
