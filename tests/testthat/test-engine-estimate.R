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

test_that("maxima beyond [-2, 2] are found, and intervals at a search's end are refused", {
  # Every event goes to the newest node: the likelihood rises as alpha goes
  # to minus infinity.
  chain <- attachment_data(2:30, 1:29, 1:29)
  expect_warning(fit <- estimate_alpha(chain), "the maximum may lie outside \\[-20, 20\\]",
                 class = "quorvel_fit_warning")
  expect_identical(fit$alpha, -20)
  expect_warning(ci <- confint(fit, method = "profile"),
                 "the profile interval is not available", class = "quorvel_fit_warning")
  expect_true(all(is.na(ci)))
  expect_true(all(is.na(summary(fit)$lr_tests[, "LR"])))
  # A large offset puts the maximum near 4.5: found, and its profile
  # interval is the drop from it (checked against optimize and uniroot on
  # the likelihood).
  d <- attachment_data(growing_network, offset = 50)
  fit <- expect_silent(estimate_alpha(d))
  l <- function(a) quorvelnet::qn_evaluate(d[c("changes", "change_start", "step_events",
                                               "class_values", "class_totals")], a,
                                           loglik = TRUE)$loglik
  top <- optimize(l, c(2, 8), maximum = TRUE, tol = 1e-10)
  expect_equal(fit$alpha, top$maximum, tolerance = 1e-6)
  ci <- confint(fit, method = "profile")
  drop <- function(a) l(a) - top$objective + qchisq(0.95, 1) / 2
  expect_equal(ci[1, 1], uniroot(drop, c(3, fit$alpha), tol = 1e-12)$root, tolerance = 1e-7)
  expect_equal(ci[1, 2], uniroot(drop, c(fit$alpha, 6), tol = 1e-12)$root, tolerance = 1e-7)
})

test_that("the matrix route judges its bracket's end by the score's sign", {
  # A flat, rising likelihood: the root finder stops short of 2.
  expect_warning(fit <- estimate_alpha(c(0, 10), matrix(c(1, 1), 1), 10, c(1, 1 + 1e-10)),
                 "the maximum may lie outside [-2, 2]", fixed = TRUE,
                 class = "quorvel_fit_warning")
  expect_lt(fit$alpha, 2)
  expect_warning(confint(fit, method = "profile"), "not available",
                 class = "quorvel_fit_warning")
})

test_that("event statistics altered by hand are refused as input errors", {
  d <- with(growing_network, attachment_data(from, to, time))
  cases <- list(
    list(change = function(d) { d$changes[5] <- 1000L; d },
         message = "the data are not valid event statistics: changes must be class numbers from 1 to 148 with a sign (position 5)"),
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
