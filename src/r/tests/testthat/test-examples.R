# The R code of docs/r.md and the examples of every help page run as
# written: the guide's in a copy of the example files, the help pages' on
# the example files installed with the package.

test_that("the R example of docs/r.md runs in a copy of the example files", {
  guide <- Sys.getenv("TRAMO_R_GUIDE")
  if (!nzchar(guide)) skip("TRAMO_R_GUIDE is not set: the tests run outside the repository")
  readme <- readLines(guide)
  starts <- which(readme == "```r")
  expect_length(starts, 1)
  ends <- which(readme == "```")
  code <- readme[(starts + 1):(min(ends[ends > starts]) - 1)]
  copy <- withr::local_tempdir()
  file.copy(list.files(system.file("extdata", package = "vortab"), full.names = TRUE), copy)
  withr::with_dir(copy, eval(parse(text = code), envir = new.env()))
  expect_identical(read_vtb_metadata(file.path(copy, "rfiles", "MACDOUBL.VTB"))$form, "pc")
  expect_identical(attr(read_vtb(file.path(copy, "VISITS.VTB")), "comments"), c("WRITTEN FROM R", "$"))
})

test_that("the examples of every help page run as they are", {
  installed <- sort(list.files(system.file("extdata", package = "vortab")))
  expect_identical(installed, c("DAMAGED.VTB", "MACDOUBL.VTB", "MACSINGL.VTB", "PCDOUBLE.VTB", "PCSINGLE.VTB"))
  for (topic in c("read_vtb", "read_vtb_metadata", "write_vtb", "convert_vtb")) {
    output <- utils::capture.output(utils::example(topic, package = "vortab", character.only = TRUE,
                                                   echo = TRUE, ask = FALSE))
    expect_true(length(output) > 5, label = topic)
  }
  # They read the installed files and leave them as they were.
  expect_identical(sort(list.files(system.file("extdata", package = "vortab"))), installed)
})
