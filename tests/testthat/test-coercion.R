test_that("integer and logical arguments give the results of the same doubles", {
  p <- random_problem(20, 4, seed = 1)   # 80 elements: not a pooled small vector
  expected <- core(p$Z, p$n * 1.0, as.double(p$m), as.double(p$k))
  n_int <- p$n
  storage.mode(n_int) <- "integer"
  expect_identical(core(p$Z, n_int, as.integer(p$m), as.integer(p$k)), expected)

  # TRUE/FALSE are 1/0: a logical size matrix and logical step events.
  n_lgl <- p$n > 2
  expected <- core(p$Z, n_lgl * 1.0, rep(1, 20), as.double(p$k))
  expect_identical(core(p$Z, n_lgl, rep(TRUE, 20), p$k), expected)
})

test_that("elements beyond K classes and T steps are ignored", {
  p <- random_problem(30, 5, seed = 2)
  expected <- core(p$Z, p$n, p$m, p$k)
  wider <- cbind(p$n, matrix(99, 30, 3))
  expect_identical(core(c(p$Z, 1e6, -4), wider, c(p$m, NaN, 7), p$k), expected)
})

test_that("dimnames and other attributes on the inputs change nothing", {
  p <- random_problem(25, 3, seed = 3)
  n <- p$n
  dimnames(n) <- list(paste0("t", 1:25), c("a", "b", "c"))
  expect_identical(core(setNames(p$Z, c("a", "b", "c")), n, p$m, p$k),
                   core(p$Z, unname(p$n), p$m, p$k))
})
