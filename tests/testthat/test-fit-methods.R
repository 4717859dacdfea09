# The one-step problem with the closed-form root log2(3) and variance
# 16 / (3 ln^2 2): the methods are checked against those numbers.
fit <- estimate_alpha(c(0.25, 0.75), matrix(c(1, 1), 1), 1, c(1, 2))
alpha <- log2(3)
se <- sqrt(16 / (3 * log(2)^2))

test_that("the fit keeps the routine's list and the problem's sizes", {
  expect_s3_class(fit, "quorvel_fit")
  expect_equal(fit$alpha, alpha, tolerance = 1e-15)
  expect_equal(fit$variance, se^2, tolerance = 1e-14)
  expect_identical(fit[c("steps", "classes", "events")],
                   list(steps = 1L, classes = 2L, events = 1))
  expect_identical(fit[c("alpha", "variance")],
                   .Call(quorvel:::quorvel_estimate_alpha_core, c(0.25, 0.75),
                         matrix(c(1, 1), 1), 1, c(1, 2)))
})

test_that("coef, vcov, nobs and confint follow the modelling conventions", {
  expect_identical(coef(fit), c(alpha = fit$alpha))
  expect_identical(vcov(fit), matrix(fit$variance, 1, 1,
                                     dimnames = list("alpha", "alpha")))
  expect_identical(nobs(fit), 1)
  for (level in c(0.5, 0.9, 0.95, 0.99)) {
    ci <- confint(fit, level = level)
    z <- qnorm(1 - (1 - level) / 2)
    expect_equal(as.vector(ci), alpha + c(-1, 1) * z * se, tolerance = 1e-14)
    expect_identical(rownames(ci), "alpha")
  }
  expect_identical(colnames(confint(fit)), c("2.5 %", "97.5 %"))
  expect_identical(confint(fit, "alpha"), confint(fit))
  expect_identical(confint(fit, 1), confint(fit))
  expect_error(confint(fit, level = 1.5), "level must be a single number between 0 and 1")
  # As stats::confint.default does for lm and glm fits: repeated names give
  # repeated rows, unknown ones rows of NA, level 1 the whole line and level
  # 0 the estimate.
  twice <- confint(fit, c("alpha", "alpha"))
  expect_identical(dim(twice), c(2L, 2L))
  expect_identical(twice[2, ], twice[1, ])
  expect_true(all(is.na(confint(fit, "beta"))))
  expect_identical(as.vector(confint(fit, level = 1)), c(-Inf, Inf))
  expect_identical(as.vector(confint(fit, level = 0)), c(fit$alpha, fit$alpha))
  expect_identical(coef(summary(fit)),
                   matrix(c(fit$alpha, sqrt(fit$variance)), 1, 2,
                          dimnames = list("alpha", c("Estimate", "Std. Error"))))
})

test_that("summary tests linear and uniform attachment", {
  s <- summary(fit)
  expect_s3_class(s, "summary.quorvel_fit")
  expect_equal(s$tests[, "z"], (alpha - c(1, 0)) / se, tolerance = 1e-14,
               ignore_attr = TRUE)
  expect_equal(s$tests[, "p.value"], 2 * pnorm(-abs((alpha - c(1, 0)) / se)),
               tolerance = 1e-14, ignore_attr = TRUE)
  out <- capture.output(print(s))
  expect_true(any(grepl("alpha = 1 (linear attachment)", out, fixed = TRUE)))
})

test_that("print shows the estimate, its error, the interval and the sizes", {
  out <- capture.output(print(fit))
  expect_true(any(grepl("^alpha: +1.585$", out)))
  expect_true(any(grepl(sprintf("std. error: +%s", format(se, digits = 4)), out)))
  expect_true(any(grepl("95% interval:", out, fixed = TRUE)))
  expect_true(any(grepl("steps: 1, classes: 2, events: 1", out, fixed = TRUE)))
})

test_that("a variance that rounding left negative prints and plots without new warnings", {
  # One class at every step: the information is zero up to rounding, here
  # below zero; the fit itself warns, its methods do not.
  bad <- fit
  bad$variance <- -1e13
  expect_no_warning(out <- capture.output(print(bad)))
  expect_true(any(grepl("std. error: +NaN", out)))
  expect_no_warning(ci <- confint(bad))
  expect_true(all(is.nan(ci)))
  expect_no_warning(summary(bad))
  file <- tempfile(fileext = ".png")
  png(file)
  on.exit({ dev.off(); unlink(file) })
  expect_no_warning(plot(bad, which = 1:2))
})

test_that("fitted, residuals and simulate follow the fitted power law", {
  d <- attachment_data(growing_network)
  fit <- estimate_alpha(d)
  # Expected totals from the dense matrix: sum_t m_t n_tj k_j^a / sum_i n_ti k_i^a.
  n <- as.matrix(d)
  w <- d$class_values^fit$alpha
  dense <- as.vector(crossprod(n, d$step_events / as.vector(n %*% w))) * w
  e <- fitted(fit)
  expect_equal(unname(e), dense, tolerance = 1e-12)
  expect_identical(names(e), format(d$class_values, trim = TRUE))
  expect_equal(unname(residuals(fit)), (d$class_totals - dense) / sqrt(dense), tolerance = 1e-10)
  expect_equal(unname(residuals(fit, type = "response")), d$class_totals - dense,
               tolerance = 1e-10)
  # Replicates: every event redrawn, reproducible from a seed without
  # moving the caller's stream, and on average the fitted totals.
  set.seed(9)
  before <- .Random.seed
  s <- simulate(fit, nsim = 400, seed = 3)
  expect_identical(.Random.seed, before)
  expect_identical(dim(s), c(length(d$class_values), 400L))
  expect_identical(names(s)[1:2], c("sim_1", "sim_2"))
  expect_true(all(colSums(s) == sum(d$step_events)))
  expect_identical(simulate(fit, nsim = 400, seed = 3), s)
  big <- dense > 20
  expect_true(all(abs(rowMeans(s)[big] - dense[big]) < 5 * sqrt(dense[big] / 400)))
  m <- estimate_alpha(d$class_totals, n, d$step_events, d$class_values)
  expect_equal(unname(fitted(m)), dense, tolerance = 1e-12)
  expect_error(simulate(m), "simulate() needs a fit from attachment_data(): it redraws the events",
               fixed = TRUE, class = "quorvel_input_error")
  expect_error(simulate(fit, nsim = 0), "nsim must be a whole number from 1 to 1e6",
               fixed = TRUE, class = "quorvel_input_error")
})
