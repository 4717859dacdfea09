# estimate_alpha() on event statistics (the engine's Newton iteration over
# the changes) against the dense routine on the expanded matrix, an
# independent root of the score in R, and itself at other team sizes.
dense_fit <- function(d) {
  estimate_alpha(d$class_totals, as.matrix(d), d$step_events, d$class_values)
}

test_that("the engine's estimate is the dense routine's on simulated networks", {
  for (alpha in c(-1, 0, 0.5, 1, 1.5)) {
    set.seed(100 + 10 * alpha)
    net <- simulate_attachment(3000, alpha = alpha, edges_per_step = 3)
    d <- with(net, attachment_data(from, to, time))
    fit <- estimate_alpha(d)
    dense <- dense_fit(d)
    expect_lte(abs(fit$alpha - dense$alpha), 1e-12 * max(abs(dense$alpha), 1))
    expect_equal(fit$variance, dense$variance, tolerance = 1e-10)
    expect_lte(fit$passes, 7)
    # Recovery: within four standard errors of the truth.
    expect_lt(abs(fit$alpha - alpha), 4 * sqrt(fit$variance))
  }
})

test_that("the estimate is the root of the score computed in R from the matrix", {
  set.seed(8)
  d <- with(simulate_attachment(800, alpha = 0.9, edges_per_step = 2),
            attachment_data(from, to, time))
  n <- as.matrix(d)
  k <- d$class_values
  score <- function(a) {
    w <- k^a
    sum(d$class_totals * log(k)) - sum(d$step_events * (n %*% (w * log(k))) / (n %*% w))
  }
  root <- uniroot(score, c(-2, 2), tol = 1e-14)$root
  fit <- estimate_alpha(d)
  expect_equal(fit$alpha, root, tolerance = 1e-10)
  info <- -(score(fit$alpha + 1e-5) - score(fit$alpha - 1e-5)) / 2e-5
  expect_equal(1 / fit$variance, info, tolerance = 1e-6)
})

test_that("the engine's estimate has the same bits at 1 thread and at many", {
  code <- c(
    "library(quorvel)",
    "set.seed(9)",
    "net <- simulate_attachment(40000, alpha = 1, edges_per_step = 5)",
    "d <- with(net, attachment_data(from, to, time))",
    "r <- replicate(5, unlist(estimate_alpha(d)[c('alpha', 'variance')]))",
    "stopifnot(all(r == r[, 1]))",
    "dput(sprintf('%a', r[, 1]))")
  one <- run_in_subprocess(code, "OMP_NUM_THREADS=1")
  many <- run_in_subprocess(code, "OMP_NUM_THREADS=8")
  expect_length(one, 2)
  expect_identical(one, many)
})

test_that("boundary estimates warn as the dense routine does", {
  chain <- attachment_data(2:30, 1:29, 1:29)
  expect_warning(fit <- estimate_alpha(chain), "the maximum may lie outside \\[-2, 2\\]",
                 class = "quorvel_fit_warning")
  expect_identical(fit$alpha, -2)
})

test_that("event statistics altered by hand are refused as input errors", {
  d <- with(growing_network, attachment_data(from, to, time))
  cases <- list(
    list(change = function(d) { d$changes[5] <- 1000L; d },
         message = "the data are not valid event statistics: changes must be class numbers from 1 to 83 with a sign (position 5)"),
    list(change = function(d) { d$changes[1] <- -1L; d },
         message = "the data are not valid event statistics: changes must not take a class below zero members (class 1)"),
    list(change = function(d) { d$change_start <- d$change_start[-1]; d },
         message = "the data are not valid event statistics: change_start must have one element more than step_events"),
    list(change = function(d) { d$changes <- as.double(d$changes); d },
         message = "the data are not valid event statistics: the event statistics' changes must be an integer vector"))
  for (case in cases) {
    bad <- case$change(d)
    for (f in list(estimate_alpha, as.matrix)) {
      err <- tryCatch(f(bad), error = identity)
      expect_s3_class(err, "quorvel_input_error")
      expect_identical(conditionMessage(err), case$message)
    }
  }
})
