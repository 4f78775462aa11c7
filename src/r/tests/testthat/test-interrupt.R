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

test_that("twenty reads and ten writes interrupted at random moments leave no memory, descriptor or file behind", {
  skip_without_python()
  directory <- withr::local_tempdir()
  path <- big_file(directory, 256 * 2^20)
  out <- file.path(directory, "out")
  dir.create(out)
  result <- file.path(directory, "result.json")
  script <- file.path(directory, "child.R")
  signal <- function(name, i) file.path(directory, sprintf("%s-%d", name, i))
  # The child makes each call once the parent says go, says how it ended,
  # and waits for the parent to say it saw that: an interrupt that came
  # after the call had ended lands in that wait. The parent interrupts once
  # the call has read or written a random number of bytes (from none: the
  # columns being made).
  writeLines(c(
    "library(vortab)",
    "descriptors <- function() sort(list.files('/proc/self/fd'))",
    "used <- function() { gc(); gc(); sum(gc()[, 2]) }",
    "text <- rep(iconv('caf\\u00e9 au lait', 'UTF-8', 'latin1'), 2^21)",
    "data <- data.frame(N = 0.5, T = text, U = text)",
    sprintf("signal <- function(name, i) file.path(%s, sprintf('%%s-%%d', name, i))", deparse(directory)),
    "await <- function(name, i) while (!file.exists(signal(name, i))) Sys.sleep(0.005)",
    sprintf("target <- %s", deparse(file.path(out, "written.vtb"))),
    "# Once uninterrupted first, so that what the first call loads is there before.",
    sprintf("invisible(read_vtb(%s, n_max = 10)); write_vtb(data[1:10, ], target, form = 'pc'); unlink(target)", deparse(path)),
    "fds_before <- descriptors(); before <- used()",
    "file.create(signal('ready', 0))",
    "for (i in 1:30) {",
    "  await('go', i)",
    "  outcome <- tryCatch({",
    sprintf("    if (i <= 20) invisible(read_vtb(%s)) else write_vtb(data, target, form = 'pc')", deparse(path)),
    "    'finished'",
    "  }, interrupt = function(e) 'interrupted')",
    "  writeLines(outcome, signal('written', i))",
    "  file.rename(signal('written', i), signal('outcome', i))",
    "  tryCatch(await('seen', i), interrupt = function(e) await('seen', i))",
    "  unlink(target)",
    "}",
    "after <- used(); fds_after <- descriptors()",
    sprintf("writeLines(jsonlite::toJSON(list(before = before, after = after, fds_before = fds_before, fds_after = fds_after)), %s)",
            deparse(result))), script)
  child <- processx::process$new(file.path(R.home("bin"), "Rscript"), script, stdout = file.path(directory, "stdout"),
                                 stderr = file.path(directory, "stderr"))
  on.exit(child$kill(), add = TRUE)
  interrupted <- 0
  while (child$is_alive() && !file.exists(signal("ready", 0))) Sys.sleep(0.01)
  for (i in 1:30) {
    counter <- if (i <= 20) "rchar" else "wchar"
    start <- io_of(child$get_pid())[counter]
    # The read takes 256 MiB, the write about 70.
    into <- stats::runif(1, 0, if (i <= 20) 200 * 2^20 else 50 * 2^20)
    file.create(signal("go", i))
    while (child$is_alive() && !file.exists(signal("outcome", i)) &&
           !isTRUE(io_of(child$get_pid())[counter] - start >= into)) Sys.sleep(0.002)
    child$interrupt()
    while (child$is_alive() && !file.exists(signal("outcome", i))) Sys.sleep(0.002)
    if (!child$is_alive()) break
    interrupted <- interrupted + identical(readLines(signal("outcome", i)), "interrupted")
    file.create(signal("seen", i))
  }
  child$wait(60000)
  expect_identical(child$get_exit_status(), 0L, label = paste(readLines(file.path(directory, "stderr")), collapse = "\n"))
  report <- jsonlite::fromJSON(result)
  # Most calls were stopped inside.
  expect_gt(interrupted, 15)
  expect_lt(report$after - report$before, 2)
  expect_identical(report$fds_after, report$fds_before)
  expect_identical(list.files(out, all.files = TRUE, no.. = TRUE), character())
})

test_that("a read refused memory while its columns are made keeps nothing: no memory, descriptor or column", {
  skip_without_python()
  directory <- withr::local_tempdir()
  path <- big_file(directory, 256 * 2^20)  # 256 columns of 1 MiB each
  descriptors <- function() sort(list.files("/proc/self/fd"))
  used <- function() {
    gc()
    sum(gc()[, 2])
  }
  invisible(read_vtb(path, n_max = 10))
  fds_before <- descriptors()
  before <- used()
  # Room for about half of the columns.
  limit <- mem.maxVSize()
  withr::defer(mem.maxVSize(limit))
  mem.maxVSize(before + 128)
  for (i in 1:5) expect_error(read_vtb(path), "vector memory")
  mem.maxVSize(limit)
  expect_lt(used() - before, 2)
  expect_identical(descriptors(), fds_before)
  expect_identical(dim(read_vtb(path, col_select = 1:2)), c(as.integer(read_vtb_metadata(path)$case_count), 2L))
})
