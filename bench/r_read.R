#!/usr/bin/env Rscript
# read_vtb against vtbtool convert and against data.table::fread of the
# exported CSV, in the same run. Run by hand, after building:
#
#   Rscript bench/r_read.R [--mib 1024] [--csv-mib MIB] [--dir /dev/shm] [--repeat 3]
#
# The source is a Macintosh-form file of 256 double-precision variables,
# --mib MiB; the CSV route reads the whole export of it, unless --csv-mib
# names a smaller file of the same shape, whose time is then scaled to the
# large file's size (and said to be). Each time is the best of --repeat runs, from a
# warm page cache. Memory is the peak resident size (VmHWM) of a child R
# that only loads vortab and reads, against the size of the data frame.

options <- list(mib = 1024, "csv-mib" = NA, dir = "/dev/shm", "repeat" = 3)
arguments <- commandArgs(trailingOnly = TRUE)
if (any(arguments %in% c("--help", "-h"))) {
  cat("usage: Rscript bench/r_read.R [--mib 1024] [--csv-mib MIB] [--dir /dev/shm] [--repeat 3]\n")
  quit(status = 0)
}
if (length(arguments) %% 2 != 0) stop("options come in pairs: --name value")
for (k in seq_len(length(arguments) %/% 2) * 2 - 1) {
  name <- sub("^--", "", arguments[k])
  if (!name %in% names(options)) stop("unknown option ", arguments[k])
  options[[name]] <- if (name == "dir") arguments[k + 1] else as.numeric(arguments[k + 1])
}
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- normalizePath(file.path(dirname(script), ".."))
build <- file.path(root, "build", "default")
vtbtool <- file.path(build, "vtbtool")
builder <- file.path(root, "tests", "e2e", "system_file.py")
rscript <- file.path(R.home("bin"), "Rscript")
Sys.setenv(R_LIBS = file.path(build, "r"))
if (is.na(options[["csv-mib"]])) options[["csv-mib"]] <- options[["mib"]]

best <- function(action) min(replicate(options[["repeat"]], system.time(action())[["elapsed"]]))

# Seconds of the best read in a child R, its peak resident size before and
# after, and the bytes of the frame.
child <- function(code, path) {
  program <- sprintf(paste(
    "library(vortab); library(data.table); path <- %s",
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) * 1024",
    "before <- hwm()",
    "times <- replicate(%d, { gc(); t <- system.time(x <- %s)[['elapsed']]; bytes <<- as.numeric(object.size(x)); rm(x); t })",
    "cat(min(times), before, hwm(), bytes, '\\n')", sep = "\n"), deparse(path), options[["repeat"]], code)
  file <- tempfile(fileext = ".R")
  writeLines(program, file)
  as.numeric(strsplit(system2(rscript, file, stdout = TRUE), " ")[[1]])
}

work <- tempfile("vortab-r-bench-", tmpdir = options$dir)
dir.create(work)
# Removed when R ends, after an error too (on.exit works only inside a function).
invisible(reg.finalizer(globalenv(), function(e) unlink(work, recursive = TRUE), onexit = TRUE))
names <- paste0("V", 1:256, collapse = ",")
big <- file.path(work, "WIDE.VTB")
whole <- options[["csv-mib"]] >= options$mib
small <- if (whole) big else file.path(work, "SMALL.VTB")
cat("load average before:", readLines("/proc/loadavg"), "\n")
for (file in if (whole) list(list(big, options$mib)) else list(list(big, options$mib), list(small, options[["csv-mib"]]))) {
  status <- system2("python3", c(builder, "mac", file[[1]], "--precision", "2", "--names", names, "--size",
                                 format(file[[2]] * 2^20, scientific = FALSE)))
  stopifnot(status == 0)
}
size <- file.size(big)
small_size <- file.size(small)
out <- file.path(work, "out")
dir.create(out)
convert <- function() stopifnot(system2(vtbtool, c("convert", "--force", "-o", out, big), stdout = FALSE, stderr = FALSE) == 0)
convert()  # the page cache holds the source from here on
convert_seconds <- best(convert)
read <- child("read_vtb(path)", big)
csv <- file.path(work, "small.csv")
stopifnot(system2(vtbtool, c("export", "-o", csv, small), stdout = FALSE, stderr = FALSE) == 0)
fread <- child("fread(path)", csv)
small_read <- child("read_vtb(path)", small)
csv_scaled <- fread[1] * size / small_size

mib <- size / 2^20
cat(sprintf("source: %.0f MiB, 256 doubles a case, in %s\n", mib, options$dir))
cat(sprintf("vtbtool convert:       %7.3f s  (%5.0f MiB/s)\n", convert_seconds, mib / convert_seconds))
cat(sprintf("read_vtb:              %7.3f s  (%5.0f MiB/s) = %.2f x convert\n", read[1], mib / read[1],
            read[1] / convert_seconds))
if (whole) {
  cat(sprintf("data.table::fread:     %7.3f s  of the whole CSV (%.0f MiB) = %.2f x read_vtb\n", fread[1],
              file.size(csv) / 2^20, fread[1] / read[1]))
} else {
  cat(sprintf("data.table::fread:     %7.3f s  scaled from %.0f MiB of system file (%.0f MiB of CSV: %.3f s;",
              csv_scaled, small_size / 2^20, file.size(csv) / 2^20, fread[1]),
      sprintf("read_vtb of it %.3f s) = %.1f x read_vtb\n", small_read[1], csv_scaled / read[1]))
}
cat(sprintf("memory: peak %.0f MiB = data frame %.0f MiB + %.0f MiB (R, the package and the reader; %.0f MiB before the read)\n",
            read[3] / 2^20, read[4] / 2^20, (read[3] - read[4]) / 2^20, read[2] / 2^20))
cat(sprintf("fread's peak: %.0f MiB for a %.0f MiB table\n", fread[3] / 2^20, fread[4] / 2^20))
cat("load average after:", readLines("/proc/loadavg"), "\n")
