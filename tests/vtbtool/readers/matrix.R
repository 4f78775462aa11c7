# The R half of the reader matrix (see reader_matrix_test.cpp): each export
# read by read.csv, read.delim, readr's read_csv and read_tsv, data.table's
# fread and jsonlite's stream_in, every cell compared with what the file
# holds: numbers by their bits, text exactly.
#
# usage: Rscript matrix.R NAME...   (NAME.csv, NAME.tsv, NAME.jsonl, NAME.expected.json)
#
# What a reader does to a value whatever the file holds is listed in
# `known` and not held against the table; every other cell must match.
suppressPackageStartupMessages({
  library(jsonlite)
  library(data.table)
  library(readr)
})

failures <- character(0)
fail <- function(...) failures <<- c(failures, paste0(...))

hexOf <- function(x, kind) {
  if (is.na(x)) return(NA_character_)
  paste(as.character(writeBin(as.numeric(x), raw(), size = if (kind == "d") 8L else 4L, endian = "big")),
        collapse = "")
}

# Readers whose own number parser is not exact: their text is compared, not
# their numbers. readr's parser can be one unit in the last place off.
textOnly <- c("readr::read_csv", "readr::read_tsv")

# known(reader, wanted text, cell): TRUE where the reader changes a text
# whatever the file holds.
known <- function(reader, wanted, cell) {
  if (reader %in% textOnly) {
    # readr reads an empty field as NA (na = c("", "NA")), and trims the
    # blanks around a field, quoted or not (trim_ws = TRUE).
    if (wanted == "" && is.na(cell)) return(TRUE)
    if (!is.na(cell) && trimws(wanted) == cell) return(TRUE)
  }
  # R's scan (read.csv, read.delim) reads a CR inside a quoted field as LF.
  if (reader %in% c("read.csv", "read.delim") && grepl("\r", wanted) &&
      identical(cell, gsub("\r\n?", "\n", wanted))) return(TRUE)
  # fread (1.14) keeps the doubled quotes of a quoted field: "in""side"
  # comes back as in""side.
  if (startsWith(reader, "fread") && grepl("\"", wanted) && identical(cell, gsub("\"", "\"\"", wanted)))
    return(TRUE)
  FALSE
}

compare <- function(reader, name, expected, frame) {
  columns <- unlist(expected$columns)
  kinds <- unlist(expected$kinds)
  if (!identical(names(frame), columns)) {
    fail(reader, " ", name, ": header ", paste(names(frame), collapse = ","))
    return()
  }
  if (nrow(frame) != length(expected$rows)) {
    fail(reader, " ", name, ": ", nrow(frame), " rows, not ", length(expected$rows))
    return()
  }
  for (c in seq_along(columns)) {
    got <- frame[[columns[c]]]
    for (r in seq_along(expected$rows)) {
      wanted <- expected$rows[[r]][[c]]
      cell <- got[[r]]
      if (kinds[c] == "t") {
        if (is.na(cell) || cell != wanted) {
          if (!known(reader, wanted, cell))
            fail(reader, " ", name, " row ", r, " ", columns[c], ": ", encodeString(as.character(cell), quote = "\""),
                 ", not ", encodeString(wanted, quote = "\""))
        }
      } else if (!(reader %in% textOnly)) {
        bitsGot <- hexOf(cell, kinds[c])
        bitsWanted <- if (is.null(wanted)) NA_character_ else wanted
        if (!identical(bitsGot, bitsWanted))
          fail(reader, " ", name, " row ", r, " ", columns[c], ": ", format(cell, digits = 17), " (", bitsGot,
               "), not ", bitsWanted)
      }
    }
  }
}

for (name in commandArgs(trailingOnly = TRUE)) {
  expected <- fromJSON(paste0(name, ".expected.json"), simplifyVector = FALSE)
  csvFile <- paste0(name, ".csv")
  tsvFile <- paste0(name, ".tsv")
  jsonFile <- paste0(name, ".jsonl")
  compare("read.csv", name, expected, read.csv(csvFile, encoding = "UTF-8"))
  compare("read.delim", name, expected, read.delim(tsvFile, encoding = "UTF-8"))
  compare("readr::read_csv", name, expected,
          as.data.frame(read_csv(csvFile, show_col_types = FALSE, progress = FALSE)))
  compare("readr::read_tsv", name, expected,
          as.data.frame(read_tsv(tsvFile, show_col_types = FALSE, progress = FALSE)))
  compare("fread (csv)", name, expected, as.data.frame(fread(csvFile, encoding = "UTF-8")))
  compare("fread (tsv)", name, expected, as.data.frame(fread(tsvFile, encoding = "UTF-8")))
  compare("jsonlite::stream_in", name, expected, stream_in(file(jsonFile), verbose = FALSE))
}

for (f in failures) cat(f, "\n", sep = "")
quit(status = if (length(failures) > 0) 1L else 0L)
