# summary(), glance(), confint() of attachment functions and anova() of the
# power law against them, checked against the fits' own numbers.

test_that("confint, glance and anova report the fit's numbers", {
  d <- attachment_data(growing_network)
  af <- attachment_function(d)
  free <- attachment_function(attachment_data(growing_network, classes = 20), lambda = 0)
  ci <- confint(af, level = 0.9)
  expect_identical(colnames(ci), c("5 %", "95 %"))
  z <- qnorm(0.95)
  expect_equal(ci[, 1], af$values * exp(-z * af$std_error / af$values), ignore_attr = TRUE)
  expect_equal(ci[, 2], af$values * exp(z * af$std_error / af$values), ignore_attr = TRUE)
  expect_identical(confint(af, 2:3), confint(af)[2:3, , drop = FALSE])
  g <- glance(af)
  expect_identical(names(g), c("lambda", "nobs", "logLik", "df", "AIC", "BIC", "penalty",
                               "heldout_loglik", "converged", "iterations"))
  expect_equal(g$AIC, -2 * af$loglik + 2 * af$df)
  expect_identical(g$heldout_loglik,
                   af$lambda_grid$heldout_loglik[af$lambda_grid$lambda == af$lambda])
  # The effective degrees of freedom lie between the power law's and the
  # free values'.
  expect_gt(af$df, 1)
  expect_lt(af$df, sum(d$class_totals > 0) - 1)
  fit <- estimate_alpha(d)
  a <- anova(fit, af)
  expect_s3_class(a, "anova")
  expect_equal(a$LR[2], 2 * (af$loglik - as.numeric(logLik(fit))))
  expect_equal(a$p.value[2], pchisq(a$LR[2], af$df - 1, lower.tail = FALSE))
  expect_equal(a$heldout_gain[2],
               max(af$lambda_grid$heldout_loglik) -
                 af$lambda_grid$heldout_loglik[is.infinite(af$lambda_grid$lambda)])
  d20 <- attachment_data(growing_network, classes = 20)
  b <- anova(estimate_alpha(d20), free)
  expect_identical(b$LR.df[2], sum(d20$class_totals > 0) - 2)
  expect_true(is.na(b$heldout_gain[2]))
  out <- capture.output(summary(af))
  expect_true(any(grepl("^held-out log-likelihood", out)))
  expect_true(any(grepl("power law", out)))
})

test_that("anova and confint refuse what they cannot compare", {
  d <- attachment_data(growing_network)
  af <- attachment_function(d, lambda = 1)
  other <- attachment_function(attachment_data(growing_network, offset = 2), lambda = 1)
  expect_input_errors(list(
    list(quote(anova(estimate_alpha(d))),
         paste("anova() of a power-law fit compares it with attachment functions or with fits",
               "with ageing: anova(estimate_alpha(d), attachment_function(d)) or",
               "anova(estimate_alpha(d), estimate_alpha(d, ageing = TRUE))")),
    list(quote(anova(estimate_alpha(d), other)),
         "the attachment functions must be of the data of the power-law fit"),
    list(quote(confint(af, level = 1.5)), "level must be a single number between 0 and 1")))
})

test_that("anova keeps two fits at one lambda apart, and the power law at its search's end warns", {
  set.seed(1)
  d <- attachment_data(simulate_attachment(800, 1, edges_per_step = 3))
  chosen <- attachment_function(d)
  expect_identical(chosen$lambda, Inf)
  a <- anova(estimate_alpha(d), chosen, attachment_function(d, lambda = Inf))
  expect_identical(rownames(a), c("power law", "attachment function (lambda = Inf, chosen)",
                                  "attachment function (lambda = Inf)"))
  # A star: every event to node 1, so the likelihood rises without end
  # in alpha; lambda = Inf is that power law at alpha = 20.
  star <- attachment_data(2:50, rep(1, 49), 1:49)
  expect_warning(af <- attachment_function(star, lambda = Inf),
                 paste("lambda = Inf is the power law, whose maximum may lie beyond alpha = 20",
                       "(the end of its search): the fit is not an estimate"),
                 fixed = TRUE, class = "quorvel_fit_warning")
  expect_false(af$converged)
})
