# The offset k0 of A(d) = (d + k0)^alpha: estimated jointly with alpha
# (against a general optimiser of the same likelihood and on simulations),
# and fixed at a given value.

# l(alpha, k0) from the engine's likelihood at class values in-degree + k0.
joint_loglik <- function(d, alpha, k0) {
  d$class_values <- d$degrees + k0
  quorvelnet::qn_evaluate(d[c("changes", "change_start", "step_events", "class_values",
                              "class_totals")], alpha, loglik = TRUE)$loglik
}

test_that("the joint maximum agrees with optim, and its information with finite differences", {
  d <- attachment_data(growing_network)
  fit <- estimate_alpha(d, offset = "estimate")
  o <- optim(c(0.8, 0), function(p) -joint_loglik(d, p[1], exp(p[2])),
             control = list(reltol = 1e-15, maxit = 5000))
  expect_equal(fit$alpha, o$par[1], tolerance = 1e-5)
  expect_equal(fit$offset, exp(o$par[2]), tolerance = 1e-4)
  expect_gte(as.numeric(logLik(fit)), -o$value - 1e-8)
  expect_identical(attr(logLik(fit), "df"), 2L)
  expect_identical(names(coef(fit)), c("alpha", "offset"))
  h <- 1e-4
  a <- fit$alpha
  k <- fit$offset
  f <- function(x, y) joint_loglik(d, x, y)
  hess <- matrix(c((f(a + h, k) - 2 * f(a, k) + f(a - h, k)) / h^2,
                   rep((f(a + h, k + h) - f(a + h, k - h) - f(a - h, k + h) +
                          f(a - h, k - h)) / (4 * h^2), 2),
                   (f(a, k + h) - 2 * f(a, k) + f(a, k - h)) / h^2), 2, 2)
  expect_equal(unname(vcov(fit)), solve(-hess), tolerance = 1e-4)
  expect_identical(fit$variance, vcov(fit)[1, 1])
  # The profile interval of alpha with k0 free is wider than at fixed k0.
  fixed <- estimate_alpha(attachment_data(growing_network, offset = fit$offset))
  expect_equal(fixed$alpha, fit$alpha, tolerance = 1e-9)
  p_free <- confint(fit, method = "profile")["alpha", ]
  p_fixed <- confint(fixed, method = "profile")["alpha", ]
  expect_lt(p_free[1], p_fixed[1])
  expect_gt(p_free[2], p_fixed[2])
  # Its ends lie where the profile falls by qchisq(0.95, 1) / 2 (by optimize
  # over ln k0 at each end).
  top <- as.numeric(logLik(fit))
  for (end in p_free) {
    prof <- optimize(function(e) joint_loglik(d, end, exp(e)), c(-8, 5), maximum = TRUE,
                     tol = 1e-10)$objective
    expect_equal(top - prof, qchisq(0.95, 1) / 2, tolerance = 1e-5)
  }
})

test_that("simulations with offsets 0.3 and 5 give them back", {
  for (case in list(list(offset = 0.3, alpha = 1, seed = 31), list(offset = 5, alpha = 0.8, seed = 32))) {
    set.seed(case$seed)
    net <- simulate_attachment(20000, alpha = case$alpha, edges_per_step = 5,
                               offset = case$offset)
    fit <- estimate_alpha(attachment_data(net), offset = "estimate")
    se <- sqrt(diag(vcov(fit)))
    expect_lt(abs(fit$alpha - case$alpha), 3 * se[["alpha"]])
    expect_lt(abs(fit$offset - case$offset), 3 * se[["offset"]])
  }
})

test_that("a fixed offset refits the class values, and bad offsets are refused", {
  d <- attachment_data(growing_network)
  two <- estimate_alpha(d, offset = 2)
  expect_identical(two$alpha, estimate_alpha(attachment_data(growing_network, offset = 2))$alpha)
  b <- attachment_data(growing_network, classes = 20)
  msg <- "offset must be a single positive number or \"estimate\""
  expect_input_errors(list(
    list(quote(estimate_alpha(d, offset = 0)), msg),
    list(quote(estimate_alpha(d, offset = -1)), msg),
    list(quote(estimate_alpha(d, offset = NA)), msg),
    list(quote(estimate_alpha(d, offset = "guess")), msg),
    list(quote(estimate_alpha(b, offset = "estimate")),
         paste("the offset is estimated on in-degree classes, not on binned ones:",
               "call attachment_data() without classes")),
    list(quote(estimate_alpha(c(0.25, 0.75), matrix(c(1, 1), 1), 1, c(1, 2), offset = 2)),
         paste("offset applies to the result of attachment_data(), whose in-degrees give the",
               "class values: estimate_alpha(d, offset = )"))))
  fit <- estimate_alpha(d, offset = "estimate")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(fit, which = 3), fit)
  expect_error(plot(estimate_alpha(b), which = 3), class = "quorvel_input_error")
})

test_that("on flat likelihoods the offset's fit climbs to the profile's maximum", {
  # Random undirected networks of 66 edges whose likelihood is not concave
  # around the start: the joint fit against optimize() of the profile over
  # ln k0 (optimize() over alpha at each k0).
  profile_max <- function(d) {
    prof <- function(e) optimize(function(a) joint_loglik(d, a, exp(e)), c(-5, 5),
                                 maximum = TRUE, tol = 1e-11)$objective
    optimize(prof, c(-6, 6), maximum = TRUE, tol = 1e-9)
  }
  for (seed in c(8, 12, 35)) {
    set.seed(seed)
    d <- attachment_data(sample(20, 66, TRUE), sample(20, 66, TRUE), 1:66, directed = FALSE)
    # (The offset is poorly determined on so few edges, which is warned of.)
    fit <- suppressWarnings(estimate_alpha(d, offset = "estimate"))
    best <- profile_max(d)
    expect_equal(log(fit$offset), best$maximum, tolerance = 1e-4)
    expect_gte(as.numeric(logLik(fit)), best$objective - 1e-9)
    expect_lt(fit$passes, 60)
    # summary() reports logLik()'s value.
    expect_identical(as.numeric(summary(fit)$loglik), as.numeric(logLik(fit)))
  }
})

test_that("undirected data may put the offset at 0, the end of its range", {
  set.seed(1)
  d <- attachment_data(sample(1:25, 66, TRUE), sample(1:25, 66, TRUE), 1:66, directed = FALSE)
  fit <- expect_no_warning(estimate_alpha(d, offset = "estimate"))
  expect_identical(fit$offset, 0)
  # The likelihood falls from k0 = 0 into the range, at alpha's maximum
  # there, which optimize() of l(alpha, 0) finds.
  a0 <- optimize(function(a) joint_loglik(d, a, 0), c(-5, 5), maximum = TRUE,
                 tol = 1e-12)$maximum
  expect_equal(fit$alpha, a0, tolerance = 1e-7)
  expect_equal(estimate_alpha(d, offset = 0)$alpha, a0, tolerance = 1e-7)
  expect_lt(joint_loglik(d, a0, 1e-4), joint_loglik(d, a0, 0))
  expect_true(is.na(vcov(fit)[2, 2]))
  expect_true(is.na(tidy(fit)$std.error[2]))
  out <- expect_no_warning(capture.output(print(fit), summary(fit)))
  expect_true(any(grepl("offset:         0, the end of its range", out, fixed = TRUE)))
  expect_true(all(is.finite(confint(fit, method = "wald")["alpha", ])))
  expect_input_errors(list(list(quote(estimate_alpha(d, offset = -1)), paste(
    "offset must be a single positive number or \"estimate\" (or 0, as every degree is 1",
    "or more)"))))
})

test_that("a star's likelihood that rises to its supremum is not called a maximum", {
  d <- attachment_data(2:50, rep(1, 49), 1:49)
  w <- character()
  withCallingHandlers(fit <- estimate_alpha(d, offset = "estimate"), quorvel_fit_warning =
                        function(x) { w <<- c(w, conditionMessage(x)); invokeRestart("muffleWarning") })
  expect_true(any(grepl("keeps rising as the offset goes to 0|the likelihood is flat", w)))
  expect_no_warning(capture.output(print(fit)))
})

test_that("with the offset estimated, intervals are profiles and the tests lead with the LR", {
  d <- attachment_data(growing_network)
  fit <- expect_no_warning(estimate_alpha(d, offset = "estimate"))
  ci <- confint(fit)
  expect_identical(ci, confint(fit, method = "profile"))
  # The offset's ends: where the profile over alpha (by optimize()) falls
  # by qchisq(0.95, 1) / 2 from the top.
  top <- as.numeric(logLik(fit))
  for (k in ci["offset", ]) {
    prof <- optimize(function(a) joint_loglik(d, a, k), c(-5, 5), maximum = TRUE,
                     tol = 1e-12)$objective
    expect_equal(top - prof, qchisq(0.95, 1) / 2, tolerance = 1e-6)
  }
  # Wald for the offset is on the log scale, so never below 0.
  w <- confint(fit, method = "wald")["offset", ]
  se <- sqrt(vcov(fit)[2, 2])
  expect_equal(unname(w), fit$offset * exp(c(-1, 1) * qnorm(0.975) * se / fit$offset),
               tolerance = 1e-14)
  out <- capture.output(summary(fit))
  expect_lt(grep("^Likelihood-ratio tests", out), grep("^Wald tests", out))
  expect_true(any(grepl("95% profile-likelihood interval", out, fixed = TRUE)))
})

test_that("a poorly determined offset is warned of, and open profile ends are infinite", {
  set.seed(3)
  d <- attachment_data(simulate_attachment(2000, alpha = 1, edges_per_step = 3, offset = 20))
  w <- character()
  fit <- withCallingHandlers(estimate_alpha(d, offset = "estimate"), quorvel_fit_warning =
                               function(x) { w <<- c(w, conditionMessage(x)); invokeRestart("muffleWarning") })
  v <- vcov(fit)
  expect_gt(abs(v[1, 2] / sqrt(v[1, 1] * v[2, 2])), 0.97)
  expect_identical(w, sprintf(paste(
    "the offset is poorly determined (k0 = %s, std. error %s, correlation with alpha %s): the",
    "Wald interval and tests of alpha do not hold; the profile interval and the likelihood-ratio",
    "tests allow for it (where attachment is nearly uniform, alpha near 0 or a large offset, k0",
    "is not identified)"), format(fit$offset, digits = 3), format(sqrt(v[2, 2]), digits = 3),
    format(v[1, 2] / sqrt(v[1, 1] * v[2, 2]), digits = 3)))
  expect_warning(ci <- confint(fit, "alpha"), "the interval is open at that end",
                 class = "quorvel_fit_warning")
  expect_identical(ci[1, 2], Inf)
  expect_lt(ci[1, 1], 1)
  expect_no_warning(capture.output(print(fit)))
})

test_that("print() shows the profile interval up to 2e7 events and says so beyond", {
  fit <- estimate_alpha(attachment_data(growing_network), offset = "estimate")
  out <- capture.output(print(fit))
  expect_true(any(grepl("(profile likelihood, the offset free)", out, fixed = TRUE)))
  big <- fit
  big$events <- 3e7  # the label only: the interval shown becomes Wald
  out <- capture.output(print(big))
  expect_true(any(grepl("(Wald; confint(fit) gives the profile, which allows for the offset)",
                        out, fixed = TRUE)))
  expect_identical(summary(big)$confint, confint(fit, method = "wald")["alpha", ])
})
