# estimate_fitness(d, ageing = TRUE): fitness, k^alpha and g(clock) together.

test_that("the fit maximises the fitness model's objective with ageing (a general optimiser)", {
  set.seed(11)
  e <- simulate_ageing_r(30, 2, alpha = 1, g = function(a) exp(-a / 8))
  d <- attachment_data(e)
  breaks <- c(3, 10)
  s <- 2
  f <- estimate_fitness(d, shape = s, ageing = TRUE, age_breaks = breaks, tol = 1e-13)
  expect_s3_class(f, c("quorvel_fitness_ageing", "quorvel_fitness"))
  ids <- names(fitness(f))
  # F = the edges' log-likelihood with each node's weight times its
  # fitness, plus the Gamma(s, s) prior's s (ln eta - eta) summed.
  objective <- function(p) {
    u <- p[-(1:3)]
    eta <- stats::setNames(exp(u), ids)
    ageing_loglik_r(e, p[1], p[2:3], breaks, fitness = eta) + s * sum(u - exp(u))
  }
  at <- c(coef(f), log(fitness(f)))
  expect_equal(objective(at), f$objective, tolerance = 1e-10)
  o <- stats::optim(at + 0.1, function(p) -objective(p), method = "BFGS",
                    control = list(maxit = 2000, reltol = 1e-14))
  expect_lt(-o$value, f$objective + 1e-7)
  expect_equal(unname(o$par[1:3]), unname(coef(f)), tolerance = 1e-3)
  expect_equal(unname(exp(o$par[-(1:3)])), unname(fitness(f)), tolerance = 1e-3)
  # logLik is the likelihood at the estimate, without the prior.
  expect_equal(as.numeric(logLik(f)), ageing_loglik_r(e, f$alpha, f$theta, breaks,
                                                       fitness = fitness(f)),
               tolerance = 1e-10)
})

test_that("one bin is the fitness model, and no fitness is the fit with ageing", {
  set.seed(5)
  net <- simulate_attachment(600, alpha = 1, edges_per_step = 3,
                             fitness = stats::rgamma(602, 3, 3))
  d <- attachment_data(net)
  # One bin of the clock: g is 1 throughout, so the fit is the fitness
  # model's without ageing (another engine's pass, and R's iteration).
  one <- estimate_fitness(d, shape = 3, ageing = TRUE, age_bins = 1, tol = 1e-13)
  plain <- estimate_fitness(d, shape = 3, tol = 1e-13)
  expect_equal(one$alpha, plain$alpha, tolerance = 1e-6)
  expect_equal(one$variance, plain$variance, tolerance = 1e-3)
  expect_equal(unname(fitness(one)), unname(fitness(plain)), tolerance = 1e-5)
  expect_equal(one$bound, plain$bound, tolerance = 1e-9)
  expect_equal(unname(one$std.error), unname(plain$std.error), tolerance = 1e-3)
  # The shape by the bound, with the held-out comparison at the chosen
  # shape, as the fitness model chooses them.
  chosen <- estimate_fitness(d, ageing = TRUE, age_bins = 1, shapes = c(1, 3, 9, Inf))
  reference <- estimate_fitness(d, shapes = c(1, 3, 9, Inf))
  expect_equal(chosen$shape_selection$bound, reference$shape_selection$bound[
    match(chosen$shape_selection$shape, reference$shape_selection$shape)], tolerance = 1e-7)
  expect_equal(log(chosen$shape), log(reference$shape), tolerance = 0.02)
  expect_equal(unname(chosen$heldout), unname(reference$heldout), tolerance = 1e-4)
  # shape = Inf: every fitness 1, the fit of estimate_alpha(d, ageing = TRUE).
  none <- estimate_fitness(d, shape = Inf, ageing = TRUE, age_bins = 6)
  aged <- estimate_alpha(d, ageing = TRUE, age_bins = 6)
  expect_equal(none$alpha, aged$alpha, tolerance = 1e-9)
  expect_equal(unname(coef(none)), unname(coef(aged)), tolerance = 1e-8)
  expect_equal(as.numeric(logLik(none)), as.numeric(logLik(aged)), tolerance = 1e-10)
  expect_true(all(fitness(none) == 1))
})

test_that("fitness with ageing recovers alpha where either alone is far off", {
  set.seed(7)
  n <- 2500
  net <- simulate_attachment(n, alpha = 1, edges_per_step = 4,
                             fitness = stats::rgamma(n + 2, 4, 4),
                             ageing = function(age) exp(-age / 200))
  d <- attachment_data(net)
  f <- estimate_fitness(d, shape = 4, ageing = TRUE)
  expect_lt(abs(f$alpha - 1), 3 * sqrt(f$variance))
  # Without ageing the fitness takes the credit of age, without fitness
  # degree takes that of fitness.
  expect_gt(abs(estimate_fitness(d, shape = 4)$alpha - 1), 10 * sqrt(f$variance))
  expect_gt(abs(estimate_alpha(d, ageing = TRUE)$alpha - 1), 3 * sqrt(f$variance))
  tab <- ageing(f)
  expect_named(tab, c("age_from", "age_to", "value", "std.error", "conf.low", "conf.high",
                      "events"))
  expect_lt(tail(tab$value, 1), 0.2)
  expect_identical(names(coef(f))[1], "alpha")
  expect_equal(vcov(f)[1, 1], f$variance)
  expect_equal(unname(sqrt(diag(vcov(f)))[-1]), tab$std.error[-1] / tab$value[-1],
               tolerance = 1e-12)
  # The held-out comparison supports no verdict under ageing, and the
  # summary says why.
  expect_match(paste(utils::capture.output(print(summary(f))), collapse = " "),
               "the held-out comparison understates what fitness adds", fixed = TRUE)
  g <- glance(f)
  expect_identical(g$clock, "age")
  expect_identical(g$age_bins, nrow(tab))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(f, which = 1:2), f)
  err <- expect_error(plot(f, which = 3), class = "quorvel_input_error")
  expect_identical(conditionMessage(err),
                   "which must be 1 (the ageing function), 2 (the fitness) or both")
})

test_that("fitness with ageing refuses what it cannot combine", {
  set.seed(3)
  e <- simulate_ageing_r(40, 2, alpha = 1, g = function(a) exp(-a / 10))
  d <- attachment_data(e)
  expect_input_errors(list(
    list(quote(estimate_fitness(d, "free", ageing = TRUE)),
         paste("with ageing, the fitness model takes the power law (attachment = \"power\"):",
               "free values beside fitness and ageing are not identified apart")),
    list(quote(estimate_fitness(d, select = "heldout", ageing = TRUE)),
         paste("with ageing, the shape is chosen by the marginal likelihood's bound (select =",
               "\"bound\"), or given")),
    list(quote(estimate_fitness(d, ageing = TRUE, age_lambda = NULL)),
         paste("with fitness, age_lambda must be one number from 0 (free bins) to Inf (a power",
               "law of the clock), not NULL")),
    list(quote(estimate_fitness(d, ageing = "birth")),
         "ageing must be TRUE, FALSE, \"age\" or \"recency\", not birth"),
    list(quote(estimate_fitness(attachment_data(e, classes = 3), ageing = TRUE)),
         paste("ageing needs one class per in-degree, whose changes count each node's events:",
               "make the data without classes ="))))
})
