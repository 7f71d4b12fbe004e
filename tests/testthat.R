library(testthat)
library(velkora)
test_check("velkora")
