# logLik(), the profile-likelihood interval and the likelihood-ratio tests,
# for fits from event statistics (engine) and from the four arguments
# (matrix), against a closed form and against uniroot on a likelihood
# computed here from the matrix.

# One step, two classes of one member each (values 1 and 2), and one event
# split 1:3: l(a) = 0.75 a ln 2 - ln(1 + 2^a), maximal at a = log2(3).
tiny <- function() estimate_alpha(c(0.25, 0.75), matrix(c(1, 1), 1), 1, c(1, 2))
tiny_loglik <- function(a) 0.75 * a * log(2) - log(1 + 2^a)

sim_data <- function(seed = 2, alpha = 0.9) {
  set.seed(seed)
  with(simulate_attachment(1500, alpha = alpha, edges_per_step = 2),
       attachment_data(from, to, time))
}

# The log-likelihood from the dense matrix, written out here.
dense_loglik <- function(d) {
  n <- as.matrix(d)
  k <- d$class_values
  function(a) vapply(a, function(x) x * sum(d$class_totals * log(k)) -
                       sum(d$step_events * log(n %*% k^x)), numeric(1))
}

test_that("logLik has the closed form, df = 1 and nobs, so AIC and BIC work", {
  fit <- tiny()
  ll <- logLik(fit)
  expect_s3_class(ll, "logLik")
  expect_equal(as.numeric(ll), 0.75 * log(3) - log(4), tolerance = 1e-14)
  expect_identical(attr(ll, "df"), 1L)
  expect_identical(attr(ll, "nobs"), 1)
  expect_equal(AIC(fit), -2 * as.numeric(ll) + 2)
  expect_equal(BIC(fit), -2 * as.numeric(ll) + log(1))

  d <- sim_data()
  engine <- estimate_alpha(d)
  dense <- estimate_alpha(d$class_totals, as.matrix(d), d$step_events, d$class_values)
  expect_equal(as.numeric(logLik(engine)), dense_loglik(d)(engine$alpha), tolerance = 1e-13)
  expect_equal(as.numeric(logLik(dense)), dense_loglik(d)(dense$alpha), tolerance = 1e-13)
  expect_identical(attr(logLik(engine), "nobs"), sum(d$step_events))
})

test_that("the profile interval is where the likelihood falls by half the chi-square quantile", {
  d <- sim_data(3, 1.2)
  ll <- dense_loglik(d)
  fits <- list(engine = estimate_alpha(d),
               dense = estimate_alpha(d$class_totals, as.matrix(d), d$step_events,
                                      d$class_values))
  for (level in c(0.5, 0.95, 0.999)) {
    for (fit in fits) {
      a <- fit$alpha
      drop <- function(x) 2 * (ll(a) - ll(x)) - qchisq(level, 1)
      se <- sqrt(fit$variance)
      expected <- c(uniroot(drop, c(a - 10 * se, a), tol = 1e-13)$root,
                    uniroot(drop, c(a, a + 10 * se), tol = 1e-13)$root)
      ci <- confint(fit, level = level, method = "profile")
      expect_equal(unname(ci[1, ]), expected, tolerance = 1e-9)
      expect_identical(dimnames(ci), dimnames(confint(fit, level = level)))
    }
  }
  # Twenty events split 1:3 between the two classes: a skewed likelihood,
  # 20 times the tiny one, and an interval that is not symmetric.
  a <- log2(3)
  drop <- function(x) 40 * (tiny_loglik(a) - tiny_loglik(x)) - qchisq(0.95, 1)
  ci <- confint(estimate_alpha(c(5, 15), matrix(c(1, 1), 1), 20, c(1, 2)), method = "profile")
  expect_equal(ci[[1]], uniroot(drop, c(-10, a), tol = 1e-13)$root, tolerance = 1e-9)
  expect_equal(ci[[2]], uniroot(drop, c(a, 10), tol = 1e-13)$root, tolerance = 1e-9)
  expect_gt(abs((ci[[2]] - a) - (a - ci[[1]])), 0.1)
})

test_that("profile intervals keep confint's conventions and refuse unknown methods", {
  fit <- estimate_alpha(sim_data())
  expect_identical(unname(confint(fit, level = 0, method = "profile")[1, ]), rep(fit$alpha, 2))
  expect_identical(unname(confint(fit, level = 1, method = "profile")[1, ]), c(-Inf, Inf))
  two <- confint(fit, c("alpha", "beta"), method = "profile")
  expect_identical(two[1, ], confint(fit, method = "profile")[1, ])
  expect_true(all(is.na(two[2, ])))
  # A flat likelihood (alpha not identifiable) never falls to the level.
  flat <- suppressWarnings(estimate_alpha(c(1, 1), matrix(c(1, 0, 0, 1), 2), c(1, 1), c(1, 2)))
  expect_warning(ci <- confint(flat, method = "profile"),
                 paste("the profile likelihood does not fall to the interval's level within",
                       "\\[-10, 10\\]: the interval is open at that end \\(-Inf or Inf\\)"),
                 class = "quorvel_fit_warning")
  expect_identical(unname(ci[1, ]), c(-Inf, Inf))
  for (method in list("Wald", c("wald", "profile"), 1)) {
    err <- tryCatch(confint(fit, method = method), error = identity)
    expect_s3_class(err, "quorvel_input_error")
    expect_identical(conditionMessage(err),
                     sprintf("method must be \"wald\" or \"profile\", not %s",
                             paste(deparse(method), collapse = " ")))
  }
})

test_that("summary gives likelihood-ratio tests of alpha = 1 and alpha = 0", {
  d <- sim_data(4, 0.7)
  ll <- dense_loglik(d)
  for (fit in list(estimate_alpha(d),
                   estimate_alpha(d$class_totals, as.matrix(d), d$step_events, d$class_values))) {
    s <- summary(fit)
    stat <- 2 * (ll(fit$alpha) - ll(c(1, 0)))
    expect_equal(unname(s$lr_tests[, "LR"]), stat, tolerance = 1e-9)
    expect_equal(unname(s$lr_tests[, "p.value"]), pchisq(stat, 1, lower.tail = FALSE),
                 tolerance = 1e-9)
    expect_identical(rownames(s$lr_tests), rownames(s$tests))
    out <- capture.output(print(s))
    expect_true(any(grepl("^Likelihood-ratio tests", out)))
  }
  # At the null itself the statistic is zero, never below.
  s <- summary(tiny())
  expect_true(all(s$lr_tests[, "LR"] >= 0))
})
