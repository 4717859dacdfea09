# The team size follows OMP_NUM_THREADS; different team sizes may change only
# the order in which per-thread partial sums are added.
test_that("one thread and many threads agree to within a few ulps", {
  code <- c(
    "library(quorvel)",
    "set.seed(5)",
    "n <- matrix(rpois(50000 * 6, 3), 50000, 6)",
    "m <- rpois(50000, 2) + 1",
    "Z <- colSums(m * n * rep((1:6)^0.7, each = 50000) / rowSums(n * rep((1:6)^0.7, each = 50000)))",
    "r <- .Call(quorvel:::quorvel_estimate_alpha_core, Z, n, m, 1:6)",
    "dput(unlist(r))")
  one <- run_in_subprocess(code, "OMP_NUM_THREADS=1")
  many <- run_in_subprocess(code, "OMP_NUM_THREADS=8")
  expect_named(one, c("alpha", "variance"))
  expect_equal(one, many, tolerance = 1e-12)
  expect_equal(one[["alpha"]], 0.7, tolerance = 0.05)
})

# Partial sums are combined in thread order, so at a fixed team size the
# bits depend on the input only.
test_that("repeated estimates at one team size return identical bits", {
  code <- c(
    "library(quorvel)",
    "set.seed(6)",
    "n <- matrix(rpois(20000 * 8, 2), 20000, 8)",
    "m <- rpois(20000, 3)",
    "Z <- colSums(n) * sum(m) / sum(n) * (1 + (1:8) / 40)",
    "r <- replicate(20, unlist(.Call(quorvel:::quorvel_estimate_alpha_core, Z, n, m, 1:8)))",
    "stopifnot(all(r == r[, 1]))",
    "dput(sprintf('%a', r[, 1]))")
  first <- run_in_subprocess(code, "OMP_NUM_THREADS=7")
  second <- run_in_subprocess(code, "OMP_NUM_THREADS=7")
  expect_length(first, 2)
  expect_identical(first, second)
})

# The engine's passes and the fitness pass give the same bits at every team
# size (every sum in an order fixed by the data): so does the fitness fit.
test_that("the fitness fit has the same bits at every team size", {
  code <- c(
    "library(quorvel)",
    "set.seed(8)",
    "net <- simulate_attachment(3000, 1, edges_per_step = 4, fitness = function(n) rgamma(n, 2, 2))",
    "fit <- estimate_fitness(attachment_data(net), shapes = c(1, 2, 4, Inf))",
    "dput(sprintf('%a', c(fit$alpha, fit$variance, fit$shape, fit$fitness, fit$std.error)))")
  one <- run_in_subprocess(code, "OMP_NUM_THREADS=1")
  for (team in c(2, 7, 15)) expect_identical(run_in_subprocess(code, paste0("OMP_NUM_THREADS=", team)), one)
  expect_gt(length(one), 3000)
})
