# The likelihood is unchanged when every class value is multiplied by one
# constant, since the class totals add up to the events; estimates from event
# statistics must not depend on how large or small the class values are.

# The log-likelihood, score and information written directly from the
# class-size matrix in logarithms relative to the smallest class value,
# each step's variance of ln k formed about its own mean (two passes), with
# log-sum-exp so that no weight overflows.
relative_likelihood <- function(d, alpha) {
  n <- as.matrix(d)
  k <- d$class_values
  l <- ifelse(k < 2 * min(k), log1p((k - min(k)) / min(k)), log(k / min(k)))
  m <- d$step_events
  loglik <- score <- info <- 0
  for (t in seq_along(m)) {
    x <- alpha * l + log(n[t, ])
    top <- max(x[n[t, ] > 0])
    p <- ifelse(n[t, ] > 0, exp(x - top), 0)
    p <- p / sum(p)
    mean_l <- sum(p * l)
    loglik <- loglik - m[t] * (top + log(sum(exp(x[n[t, ] > 0] - top))))
    score <- score - m[t] * mean_l
    info <- info + m[t] * sum(p * (l - mean_l)^2)
  }
  list(loglik = loglik + alpha * sum(d$class_totals * l),
       score = score + sum(d$class_totals * l), info = info)
}

test_that("an offset of 1e-200 gives the interior maximum, its interval, plot and free values", {
  d <- attachment_data(growing_network, offset = 1e-200)
  fit <- estimate_alpha(d)
  best <- optimize(function(a) relative_likelihood(d, a)$loglik, c(-0.1, 0.1),
                   maximum = TRUE, tol = 1e-12)$maximum
  expect_equal(fit$alpha, best, tolerance = 1e-6)
  expect_equal(fit$variance, 1 / relative_likelihood(d, fit$alpha)$info, tolerance = 1e-8)
  ci <- confint(fit, method = "profile")
  expect_true(ci[1] < fit$alpha && fit$alpha < ci[2])
  expect_equal(ci[2] - ci[1], 2 * qnorm(0.975) * sqrt(fit$variance), tolerance = 0.05)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit, which = 2))
})

test_that("the free values do not depend on the offset, however small", {
  set.seed(5)
  net <- simulate_attachment(400, 1, edges_per_step = 10, initial = 50)
  free <- function(offset) attachment_function(attachment_data(net, offset = offset), lambda = 0)
  tiny <- free(1e-200)
  expect_true(tiny$converged)
  expect_equal(tiny$values, free(1)$values, tolerance = 1e-8)
  # Binned, the first bin holds in-degree 0 alone, whose value squared
  # underflows; each bin's value is still the geometric mean of its ends.
  d <- attachment_data(net, offset = 1e-200, classes = 12)
  expect_equal(d$class_values, c(1e-200, sqrt(1 * 169)), tolerance = 1e-15)
})

test_that("close class values keep the score and information digits", {
  # Classes 1e10 and 1e10 + 1 share one step equally: alpha-hat is 0 and
  # the information 10 var(ln k) = 2.5 log1p(1e-10)^2.
  e <- data.frame(from = c(2, rep(3, 10)), to = c(1, rep(1:2, each = 5)),
                  time = c(0, rep(1, 10)))
  fit <- estimate_alpha(attachment_data(e, offset = 1e10))
  expect_lt(abs(fit$alpha), 1e-4)
  expect_equal(fit$variance, 1 / (2.5 * log1p(1e-10)^2), tolerance = 1e-6)

  set.seed(11)
  net <- simulate_attachment(2000, 1, edges_per_step = 3)
  for (offset in c(1e4, 1e8)) {
    d <- attachment_data(net, offset = offset)
    fit <- suppressWarnings(estimate_alpha(d))
    expect_equal(fit$variance, 1 / relative_likelihood(d, fit$alpha)$info,
                 tolerance = 1e-6, info = format(offset))
    expect_equal(quorvelnet::qn_evaluate(quorvel:::engine_events(d), 3, FALSE)$score,
                 relative_likelihood(d, 3)$score, tolerance = 1e-8, info = format(offset))
  }
})

test_that("class values multiplied by 1e150 or 1e-150 give the same fit", {
  d <- attachment_data(growing_network)
  fit <- estimate_alpha(d)
  for (factor in c(1e150, 1e-150)) {
    scaled <- d
    scaled$class_values <- d$class_values * factor
    scaled$degrees <- NULL  # no longer in-degree + offset
    other <- estimate_alpha(scaled)
    expect_equal(other$alpha, fit$alpha, tolerance = 1e-13)
    expect_equal(other$variance, fit$variance, tolerance = 1e-12)
    expect_equal(as.numeric(logLik(other)), as.numeric(logLik(fit)), tolerance = 1e-12)
  }
})

test_that("the matrix route warns when its sums cannot resolve the classes", {
  e <- data.frame(from = c(2, rep(3, 10)), to = c(1, rep(1:2, each = 5)),
                  time = c(0, rep(1, 10)))
  d <- attachment_data(e, offset = 1e8)
  expect_warning(
    expect_warning(
      estimate_alpha(d$class_totals, as.matrix(d), d$step_events, d$class_values),
      "the observed information is not positive"),
    "^the class values are too close together for the score to be resolved: ln k spans 1e-08",
    class = "quorvel_fit_warning")
  d <- attachment_data(e)
  expect_silent(estimate_alpha(d$class_totals, as.matrix(d), d$step_events, d$class_values))
})
