#!/usr/bin/env Rscript
# write_vtb of strings marked latin1 against the same strings marked UTF-8,
# in one run: the seconds of each write and the peak resident memory it adds
# (the peak is reset just before the write). Run by hand, after building:
#
#   Rscript bench/r_write_latin1.R [--cases 16e6] [--dir build/default] [--lib build/default/r]
#
# --lib names the R library vortab is loaded from (another build's, to
# compare). Each write runs in a child R of its own; the strings are six
# texts of 4 to 12 characters, most with a character above 0x7F.

`%||%` <- function(x, y) if (is.null(x)) y else x
options <- list(cases = 16e6, dir = NULL, lib = NULL)
arguments <- commandArgs(trailingOnly = TRUE)
for (k in seq_len(length(arguments) %/% 2) * 2 - 1) {
  name <- sub("^--", "", arguments[k])
  if (!name %in% names(options)) stop("unknown option ", arguments[k])
  options[[name]] <- if (name == "cases") as.numeric(arguments[k + 1]) else arguments[k + 1]
}
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- normalizePath(file.path(dirname(script), ".."))
build <- file.path(root, "build", "default")
directory <- options$dir %||% build
library_path <- normalizePath(options$lib %||% file.path(build, "r"))
rscript <- file.path(R.home("bin"), "Rscript")

child <- function(encoding) {
  target <- file.path(directory, sprintf("latin1-bench-%d.vtb", Sys.getpid()))
  program <- sprintf(paste(
    "library(vortab)",
    "texts <- c('caf\\u00e9', 'Z\\u00fcrich', 'NEW YORK', '\\u00c5LESUND', 'Espa\\u00f1a', 'M\\u00e1laga')",
    "texts <- if (%s == 'latin1') iconv(texts, 'UTF-8', 'latin1') else enc2utf8(texts)",
    "data <- data.frame(T = rep_len(texts, %.0f))",
    "status <- function(field) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep(field, readLines('/proc/self/status'), value = TRUE))) * 1024",
    "invisible(gc()); writeLines('5', '/proc/self/clear_refs'); before <- status('^VmRSS')",
    "seconds <- system.time(write_vtb(data, %s, form = 'pc'))[['elapsed']]",
    "cat(seconds, (status('^VmHWM') - before) / 2^20, '\\n')",
    "unlink(%s)", sep = "\n"), deparse(encoding), options$cases, deparse(target), deparse(target))
  out <- system2(rscript, c("-e", shQuote(program)), stdout = TRUE, env = paste0("R_LIBS=", library_path))
  unlink(target)
  if (Sys.getenv("BENCH_DEBUG") != "") print(out)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}

utf8 <- child("UTF-8")
latin1 <- child("latin1")
cat(sprintf("vortab from %s, %.0f cases, load %s\n", library_path, options$cases,
            paste(readLines("/proc/loadavg"), collapse = "")))
cat(sprintf("UTF-8:  %6.2f s, peak +%5.0f MiB\n", utf8[1], utf8[2]))
cat(sprintf("latin1: %6.2f s, peak +%5.0f MiB\n", latin1[1], latin1[2]))
cat(sprintf("latin1 / UTF-8: %.2f times the time, %+.0f MiB of peak\n", latin1[1] / utf8[1], latin1[2] - utf8[2]))
