# Reads a Stata, SPSS or SAS transport file back with haven and prints it
# as read_back.py does (numbers in hexadecimal, NA, T before text).
# Each file's lines follow a line F <TAB> FILE.
#   Rscript read_back.R FILE...
suppressMessages(library(haven))
for (path in commandArgs(trailingOnly = TRUE)) {
  kind <- tolower(sub(".*\\.", "", path))
  frame <- switch(kind, dta = read_dta(path), sav = read_sav(path), zsav = read_sav(path),
                  por = read_por(path), xpt = read_xpt(path))
  label <- attr(frame, "label")
  out <- c(paste0("F\t", path), paste0("L\t", if (is.null(label)) "" else label))
  for (note in attr(frame, "notes")) out <- c(out, paste0("N\t", note))
  for (name in names(frame)) {
    column <- frame[[name]]
    l <- attr(column, "label")
    out <- c(out, paste0("C\t", name, "\t", if (is.null(l)) "" else l, "\t", typeof(column)))
}
fields <- lapply(frame, function(column) {
  if (is.character(column)) paste0("T", column)
  else ifelse(is.na(column), "NA", sprintf("%a", as.double(column)))
})
if (nrow(frame) > 0) out <- c(out, paste0("R\t", do.call(paste, c(fields, sep = "\t"))))
writeLines(out, useBytes = TRUE)
}
