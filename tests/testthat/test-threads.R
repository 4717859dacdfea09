# The team size follows OMP_NUM_THREADS; different team sizes may change only
# the order in which per-thread partial sums are added.
test_that("one thread and many threads agree to within a few ulps", {
  code <- c(
    "library(quorvel)",
    "set.seed(5)",
    "n <- matrix(rpois(5000 * 6, 3), 5000, 6)",
    "m <- rpois(5000, 2) + 1",
    "Z <- colSums(m * n * rep((1:6)^0.7, each = 5000) / rowSums(n * rep((1:6)^0.7, each = 5000)))",
    "r <- .Call(quorvel:::quorvel_estimate_alpha_core, Z, n, m, 1:6)",
    "dput(unlist(r))")
  one <- run_in_subprocess(code, "OMP_NUM_THREADS=1")
  many <- run_in_subprocess(code, "OMP_NUM_THREADS=8")
  expect_named(one, c("alpha", "variance"))
  expect_equal(one, many, tolerance = 1e-12)
  expect_equal(one[["alpha"]], 0.7, tolerance = 0.05)
})
