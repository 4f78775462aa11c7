# Ctrl-C during a long read, write or conversion: a child R process sent
# SIGINT while it is at work stops with an interrupt condition, and nothing
# is published.

# Bytes a process has read and written so far (/proc/PID/io).
io_of <- function(pid) {
  lines <- tryCatch(readLines(sprintf("/proc/%d/io", pid)), error = function(e) character())
  values <- as.numeric(sub(".*: ", "", lines))
  names(values) <- sub(":.*", "", lines)
  values
}

# Runs `code` in a child R process; once `working(pid)` says it is at work,
# sends SIGINT, and returns what the child wrote to its result file.
interrupted_child <- function(code, working) {
  result <- tempfile()
  script <- tempfile(fileext = ".R")
  writeLines(c("library(vortab)", sprintf("result <- %s", deparse(result)),
               "outcome <- tryCatch({", code, "; 'finished'}, interrupt = function(e) 'interrupted')",
               "writeLines(outcome, result)"), script)
  child <- processx::process$new(file.path(R.home("bin"), "Rscript"), script, stderr = "|", stdout = "|")
  on.exit(child$kill(), add = TRUE)
  while (child$is_alive() && !working(child$get_pid())) Sys.sleep(0.005)
  child$interrupt()
  child$wait(60000)
  expect_false(child$is_alive())
  if (!file.exists(result)) return(paste("no result:", child$read_all_error()))
  readLines(result)
}

big_file <- function(directory, bytes) {
  path <- file.path(directory, "big.vtb")
  names <- paste0("V", 1:256, collapse = ",")
  status <- system2(python, c(builder, "mac", path, "--precision", "2", "--names", names, "--cases", "1",
                              "--hole", format(bytes, scientific = FALSE)))
  stopifnot(status == 0)
  path
}

test_that("a long read stops at SIGINT", {
  directory <- withr::local_tempdir()
  path <- big_file(directory, 512 * 2^20)
  outcome <- interrupted_child(sprintf("read_vtb(%s)", deparse(path)),
                               function(pid) isTRUE(io_of(pid)["rchar"] > 16 * 2^20))
  expect_identical(outcome, "interrupted")
})

test_that("a long write and a long conversion stop at SIGINT with nothing published", {
  directory <- withr::local_tempdir()
  target <- file.path(directory, "out.vtb")
  # At work once it has written 16 MiB (of its temporary file, whatever
  # that is named, or not named at all).
  writing <- function(pid) isTRUE(io_of(pid)["wchar"] > 16 * 2^20)
  code <- sprintf("data <- as.data.frame(matrix(0.5, 2^21, 32)); write_vtb(data, %s, form = 'pc')", deparse(target))
  expect_identical(interrupted_child(code, writing), "interrupted")
  expect_identical(list.files(directory, all.files = TRUE, no.. = TRUE), character())

  source <- big_file(withr::local_tempdir(), 1024 * 2^20)
  code <- sprintf("convert_vtb(%s, %s)", deparse(source), deparse(directory))
  expect_identical(interrupted_child(code, writing), "interrupted")
  expect_identical(list.files(directory, all.files = TRUE, no.. = TRUE), character())
})
