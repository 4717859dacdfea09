# tidy(), glance() and as.data.frame(): the columns broom users expect, with
# values from the fit's own methods and from the class-size matrix.

test_that("tidy and glance of a fit carry its estimate, tests and likelihood", {
  d <- attachment_data(growing_network)
  fit <- estimate_alpha(d)
  t1 <- tidy(fit)
  expect_identical(names(t1), c("term", "estimate", "std.error", "statistic", "p.value"))
  expect_identical(t1$term, "alpha")
  expect_identical(t1$estimate, fit$alpha)
  expect_identical(t1$std.error, sqrt(fit$variance))
  expect_equal(t1$statistic, fit$alpha / sqrt(fit$variance))
  expect_equal(t1$p.value, 2 * pnorm(-abs(t1$statistic)))
  for (method in c("wald", "profile")) {
    t2 <- tidy(fit, conf.int = TRUE, conf.level = 0.9, conf.method = method)
    expect_identical(names(t2)[6:7], c("conf.low", "conf.high"))
    expect_identical(unname(unlist(t2[6:7])),
                     unname(confint(fit, level = 0.9, method = method)[1, ]))
  }
  g <- glance(fit)
  expect_identical(names(g), c("nobs", "logLik", "AIC", "BIC", "df", "steps", "classes"))
  expect_identical(g$logLik, as.numeric(logLik(fit)))
  expect_identical(g$AIC, AIC(fit))
  expect_identical(g$BIC, BIC(fit))
  expect_identical(c(g$nobs, g$steps, g$classes), c(fit$events, fit$steps, fit$classes))
})

test_that("as.data.frame gives one row per class with its exposure", {
  for (bins in list(NULL, 12)) {
    d <- attachment_data(growing_network, classes = bins)
    tab <- as.data.frame(d)
    expect_identical(nrow(tab), length(d$class_values))
    expect_equal(tab$exposure, colSums(as.matrix(d)), tolerance = 1e-15)
    expect_identical(tab$events, d$class_totals)
    expect_identical(tab$class_value, d$class_values)
    expect_identical(tab$degree, d$degrees)
    expect_identical(tab$degree_max, d$binning$classes$upper)
  }
})

test_that("tidy of an attachment function has one row per class", {
  af <- attachment_function(attachment_data(growing_network, classes = 15))
  tab <- tidy(af, conf.int = TRUE)
  expect_identical(names(tab), c("term", "degree", "class_value", "events", "estimate",
                                 "std.error", "conf.low", "conf.high"))
  # Named by in-degree, as coef() and confint() name them.
  expect_identical(tab$term, paste0("A[", af$degrees, "]"))
  expect_identical(paste0("A[", names(coef(af)), "]"), tab$term)
  expect_identical(paste0("A[", rownames(confint(af)), "]"), tab$term)
  expect_identical(tab$estimate, af$values)
  expect_identical(tab$std.error, af$std_error)
  ok <- !is.na(tab$std.error)
  expect_true(all(tab$conf.low[ok] < tab$estimate[ok] & tab$estimate[ok] < tab$conf.high[ok]))
})

test_that("an estimated offset's row has no test of offset = 0", {
  fit <- estimate_alpha(attachment_data(growing_network), offset = "estimate")
  t <- tidy(fit)
  expect_identical(t$term, c("alpha", "offset"))
  expect_equal(t$statistic[1], fit$alpha / t$std.error[1])
  expect_identical(c(t$statistic[2], t$p.value[2]), c(NA_real_, NA_real_))
  expect_equal(t$estimate[2], unname(coef(fit)[2]))
})
