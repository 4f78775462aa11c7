# The R code of docs/r.md and the examples of every help page run as
# written in a copy of examples/. (docs.examples runs the README's on an
# installed build.)

test_that("the R example of docs/r.md runs in a copy of examples/", {
  readme <- readLines(file.path(Sys.getenv("EXAMPLES"), "..", "docs", "r.md"))
  starts <- which(readme == "```r")
  expect_length(starts, 1)
  ends <- which(readme == "```")
  code <- readme[(starts + 1):(min(ends[ends > starts]) - 1)]
  copy <- withr::local_tempdir()
  file.copy(list.files(Sys.getenv("EXAMPLES"), pattern = "[.]VTB$", full.names = TRUE), copy)
  withr::with_dir(copy, eval(parse(text = code), envir = new.env()))
  expect_identical(read_vtb_metadata(file.path(copy, "rfiles", "MACDOUBL.VTB"))$form, "pc")
  expect_identical(attr(read_vtb(file.path(copy, "VISITS.VTB")), "comments"), c("WRITTEN FROM R", "$"))
})

test_that("the examples of every help page run on the example files", {
  copy <- withr::local_tempdir()
  file.copy(list.files(Sys.getenv("EXAMPLES"), pattern = "[.]VTB$", full.names = TRUE), copy)
  withr::local_envvar(VORTAB_EXAMPLES = copy)
  for (topic in c("read_vtb", "read_vtb_metadata", "write_vtb", "convert_vtb")) {
    output <- utils::capture.output(utils::example(topic, package = "vortab", character.only = TRUE,
                                                   echo = TRUE, ask = FALSE))
    expect_true(length(output) > 5, label = topic)
  }
  expect_identical(sort(list.files(copy)), sort(c("DAMAGED.VTB", "MACDOUBL.VTB", "MACSINGL.VTB", "PCDOUBLE.VTB",
                                                  "PCSINGLE.VTB")))
})
