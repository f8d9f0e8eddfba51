library(testthat)
library(quilmera)
test_check("quilmera")
