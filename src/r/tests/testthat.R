library(testthat)
library(vortab)

test_check("vortab")
