# Every input error reaches R as a condition carrying the exception's message
# and the class vector (demangled C++ type, "C++Error", "error", "condition").
expect_core_error <- function(args, message, type) {
  err <- tryCatch(do.call(core, args, quote = TRUE), error = identity)
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err), message)
  expect_identical(class(err), c(type, "C++Error", "error", "condition"))
  expect_identical(names(unclass(err)), c("message", "call", "cppstack"))
}

test_that("arguments that cannot become double vectors are refused", {
  ok <- list(c(0.5, 0.5), matrix(c(1, 1), 1), 1, c(1, 2))
  bad <- list(
    character = c("a", "b"),
    list = list(1, 2),
    list = data.frame(a = 1, b = 2),
    closure = function(x) x,
    environment = globalenv(),
    NULL = NULL,
    symbol = quote(x)
  )
  for (pos in 1:4) {
    for (type in names(bad)) {
      args <- ok
      args[pos] <- list(bad[[type]])
      expect_core_error(
        args,
        sprintf("Not compatible with requested type: [type=%s; target=double].",
                type),
        "Rcpp::not_compatible")
    }
  }
})

test_that("a size matrix without two dimensions is 'Not a matrix.'", {
  for (n in list(c(1, 1), 1:20, array(1, c(2, 2, 2)), numeric())) {
    expect_core_error(list(c(0.5, 0.5), n, 1, c(1, 2)),
                      "Not a matrix.", "Rcpp::not_a_matrix")
  }
})

test_that("arguments shorter than the problem are reported with their extents", {
  n <- matrix(1, 20, 3)      # 60 elements
  cases <- list(
    list(args = list(c(1, 1), n, rep(1, 20), c(1, 2, 3)),
         message = "Index out of bounds: [index=2; extent=2]."),
    list(args = list(numeric(), matrix(0, 0, 0), numeric(), 5),
         message = "Index out of bounds: [index=0; extent=0]."),
    list(args = list(c(1, 1, 1, 1), n, rep(1, 20), c(1, 2, 3, 4)),
         message = paste0("Location index is out of bounds: [row index=0; ",
                          "row extent=20; column index=3; column extent=3].")),
    list(args = list(c(1, 1, 1), n, rep(1, 19), c(1, 2, 3)),
         message = "Index out of bounds: [index=19; extent=19]."),
    # The missing columns are reported before the short step events.
    list(args = list(c(1, 1, 1, 1), n, 1, c(1, 2, 3, 4)),
         message = paste0("Location index is out of bounds: [row index=0; ",
                          "row extent=20; column index=3; column extent=3]."))
  )
  for (case in cases)
    expect_core_error(case$args, case$message, "Rcpp::index_out_of_bounds")
})

test_that("the shape checks do not apply where nothing would be read", {
  # No steps: neither columns nor step events are read.
  expect_no_error(core(c(1, 1), matrix(0, 0, 0), numeric(), c(1, 2)))
  # No classes: the matrix columns are not read.
  expect_no_error(core(numeric(), matrix(1, 2, 0), c(1, 1), numeric()))
})

test_that("conversion errors are reported in argument order", {
  expect_core_error(list("a", 1, "b", "c"),
    "Not compatible with requested type: [type=character; target=double].",
    "Rcpp::not_compatible")
  # The matrix check follows the conversion of the second argument and comes
  # before the third argument is looked at.
  expect_core_error(list(1, 1, "b", 1), "Not a matrix.", "Rcpp::not_a_matrix")
})

test_that("R refuses a call with other than four arguments", {
  for (args in list(list(1, 1, 1), list(1, 1, 1, 1, 1))) {
    err <- tryCatch(do.call(.Call, c(list(quorvel:::quorvel_estimate_alpha_core),
                                     args)),
                    error = identity)
    expect_s3_class(err, "simpleError")
    expect_identical(
      conditionMessage(err),
      sprintf("Incorrect number of arguments (%d), expecting 4 for 'quorvel_estimate_alpha_core'",
              length(args)))
  }
})
