# estimate_alpha(d, windows = , ageing = ): one alpha per window of steps and
# one g for all, against the likelihood computed from the edges alone
# (helper-ageing.R) and a general optimiser.

test_that("alpha by window with a shared g maximises the edges' likelihood", {
  set.seed(5)
  e <- simulate_ageing_r(80, 2, 1, function(a) exp(-a / 15))
  d <- attachment_data(e)
  breaks <- c(3, 10, 25)
  fw <- estimate_alpha(d, windows = 2, ageing = TRUE, age_breaks = breaks)
  expect_s3_class(fw, "quorvel_ageing_windows")
  tab <- fw$windows
  # The windows' times: window 1 from the first time to the end of its steps.
  cut <- tab$start[2]
  l <- function(p) ageing_loglik_r(e, p[1], p[-(1:2)], breaks, to = cut - 1) +
    ageing_loglik_r(e, p[2], p[-(1:2)], breaks, from = cut)
  expect_equal(fw$loglik, l(coef(fw)), tolerance = 1e-12)
  o <- stats::optim(coef(fw) + 0.1, function(p) -l(p), method = "BFGS",
                    control = list(reltol = 1e-15, maxit = 1000))
  expect_lte(-o$value, fw$loglik + 1e-8)
  expect_equal(unname(o$par), unname(coef(fw)), tolerance = 1e-4)
  expect_equal(unname(solve(-stats::optimHess(coef(fw), l))), unname(vcov(fw)),
               tolerance = 1e-5)
  # The test of one alpha against the fit with one alpha on the same bins.
  one <- estimate_alpha(d, ageing = TRUE, age_breaks = breaks)
  expect_equal(fw$single_loglik, one$loglik, tolerance = 1e-12)
  expect_equal(fw$test$statistic, 2 * (fw$loglik - one$loglik), tolerance = 1e-9)
  expect_identical(fw$test$df, 1L)
  expect_equal(tab$std.error, unname(sqrt(diag(vcov(fw)))[1:2]))
})

test_that("with g shared, windows of a network with ageing keep alpha", {
  set.seed(4)
  net <- simulate_attachment(3000, alpha = 1, edges_per_step = 4,
                             ageing = function(a) exp(-a / 200))
  d <- attachment_data(net)
  fw <- estimate_alpha(d, windows = 4, ageing = TRUE)
  expect_true(all(abs(fw$windows$estimate - 1) < 3 * fw$windows$std.error))
  expect_output(print(fw), "one alpha per window against one", fixed = TRUE)
  expect_identical(tidy(fw)$estimate, fw$windows$estimate)
  expect_equal(tidy(fw)$conf.low, fw$windows$conf.low)
  expect_identical(glance(fw)$p.value, fw$test$p.value)
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fw), fw)
  err <- expect_error(estimate_alpha(d, windows = 4, ageing = TRUE, age_lambda = NULL),
                      class = "quorvel_input_error")
  expect_identical(conditionMessage(err), paste(
    "with windows, age_lambda must be given (0 for free bins, the default): the penalty is",
    "chosen for one alpha only"))
})

test_that("one window is the fit with one alpha", {
  # (its alpha and the one-alpha fit it is tested against were NA)
  set.seed(1)
  d <- attachment_data(simulate_attachment(300, alpha = 1, edges_per_step = 3,
                                           ageing = function(a) exp(-a / 50)))
  w <- estimate_alpha(d, windows = 1, ageing = TRUE, age_bins = 5)
  f <- estimate_alpha(d, ageing = TRUE, age_bins = 5)
  expect_identical(w$windows$estimate, f$alpha)
  expect_identical(w$alpha, f$alpha)
  expect_identical(glance(w)$statistic, 0)
})
