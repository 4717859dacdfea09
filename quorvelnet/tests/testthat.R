library(testthat)
library(quorvelnet)

test_check("quorvelnet")
