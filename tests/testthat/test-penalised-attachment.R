# attachment_function() with the roughness penalty: its limits (lambda = Inf
# the power law, lambda = 0 the free values), a fixed lambda against a
# general optimiser of the dense penalised likelihood, convergence where the
# free values have no maximum, the held-out split and the choice of lambda.

# The penalty from its definition: squared second divided differences of
# theta against x over consecutive classes.
roughness <- function(theta, x) {
  slope <- diff(theta) / diff(x)
  sum((diff(slope) / (x[-(1:2)] - x[seq_len(length(x) - 2)]))^2)
}

penalised_data <- function(seed = 3, steps = 300, classes = NULL) {
  set.seed(seed)
  attachment_data(simulate_attachment(steps, alpha = 1, edges_per_step = 3), classes = classes)
}

test_that("lambda = Inf is the power law of estimate_alpha(), lambda = 0 the free values", {
  d <- penalised_data(classes = 10)
  fit <- estimate_alpha(d)
  inf <- attachment_function(d, lambda = Inf)
  expect_identical(inf$alpha, fit$alpha)
  law <- (d$class_values / d$class_values[inf$reference])^fit$alpha
  expect_equal(inf$values, law, tolerance = 1e-12)
  expect_equal(inf$loglik, as.numeric(logLik(fit)), tolerance = 1e-12)
  expect_true(inf$converged)
  # A huge finite lambda approaches the same law.
  big <- attachment_function(d, lambda = 1e8)
  slope <- coef(lm(log(big$values) ~ log(d$class_values)))[[2]]
  expect_equal(slope, fit$alpha, tolerance = 1e-5)
  free <- attachment_function(d, lambda = 0)
  tiny <- attachment_function(d, lambda = 1e-12)
  expect_equal(tiny$values, free$values, tolerance = 1e-6)
})

test_that("a fixed lambda maximises the penalised likelihood: against optim on the dense matrix", {
  d <- penalised_data(seed = 5, steps = 150)
  n <- as.matrix(d)
  x <- log(d$class_values)
  K <- length(x)
  for (lambda in c(0.05, 3)) {
    af <- attachment_function(d, lambda = lambda, tol = 1e-13)
    expect_true(af$converged)
    objective <- function(th) {
      sum(d$class_totals * th) - sum(d$step_events * log(as.vector(n %*% exp(th)))) -
        lambda * roughness(th, x)
    }
    # theta_1 = 0 fixes the scale the likelihood leaves free.
    o <- optim(log(af$values[-1]) + 0.05, function(th) -objective(c(0, th)),
               method = "BFGS", control = list(reltol = 1e-15, maxit = 20000))
    expect_equal(log(af$values[-1]), o$par, tolerance = 1e-6)
    expect_gte(objective(log(af$values)), -o$value - 1e-8 * abs(o$value))
    expect_equal(af$penalty, roughness(log(af$values), x), tolerance = 1e-8)
    expect_equal(af$loglik, objective(log(af$values)) + lambda * af$penalty,
                 tolerance = 1e-12)
  }
})

test_that("the penalised values converge where the free values have no maximum", {
  fixtures <- list(
    # A node that took every event of its step, and a hub.
    hub = attachment_data(c(2, 3, 4, 5, 6), c(1, 1, 2, 1, 1), c(0, 1, 2, 3, 4)),
    single = attachment_data(c(2, 3, 4, 5, 6, 7), c(1, 2, 1, 1, 3, 1), 0:5),
    # A chain: each node cites the one before it and the first node.
    chain = attachment_data(c(2, 3, 3, 4, 4, 5, 5, 6, 6), c(1, 2, 1, 3, 1, 4, 1, 5, 1),
                            c(0, 1, 1, 2, 2, 3, 3, 4, 4)))
  for (name in c("hub", "single"))
    expect_warning(attachment_function(fixtures[[name]], lambda = 0, max_iter = 200),
                   "did not converge", class = "quorvel_fit_warning", label = name)
  for (name in names(fixtures)) {
    d <- fixtures[[name]]
    af <- expect_silent(attachment_function(d, lambda = 1))
    expect_true(af$converged, label = name)
    expect_true(all(is.finite(af$values) & af$values > 0), label = name)
  }
})

test_that("the held-out split holds the steps of the first 75% of the events", {
  set.seed(8)
  net <- simulate_attachment(400, alpha = 0.8, edges_per_step = 2)
  d <- attachment_data(net)
  cum <- cumsum(d$step_events)
  expect_identical(d$holdout$steps, as.numeric(which(cum >= 0.75 * sum(d$step_events))[1]))
  # The same network cut after the split's last step has its class totals.
  cut <- attachment_data(net[net$time <= d$times[d$holdout$steps], ])
  expect_identical(sum(cut$step_events), cum[d$holdout$steps])
  expect_identical(d$holdout$class_totals[match(cut$degrees, d$degrees)], cut$class_totals)
  expect_identical(sum(d$holdout$class_totals), cum[d$holdout$steps])
  # Binned classes pool the split's totals as they pool all totals.
  b <- attachment_data(net, classes = 8)
  expect_identical(sum(b$holdout$class_totals), sum(d$holdout$class_totals))
  # When the last step with events holds more than a quarter of them, the
  # split is all steps but that one, and steps without events after it
  # leave its events out of the split's totals.
  d <- attachment_data(c(2, 3, 3, 4, 4, 4, 5, 6), c(1, 1, 2, 1, 3, 3, 5, 5),
                       c(0, 1, 1, 2, 2, 2, 3, 4))
  expect_identical(d$holdout$steps, 1)
  expect_identical(d$holdout$class_totals, c(1, 1, 0))
})

test_that("lambda is chosen by held-out likelihood from a grid that ends at the power law", {
  set.seed(11)
  net <- simulate_attachment(3000, alpha = 1, edges_per_step = 5)
  d <- attachment_data(net)
  af <- attachment_function(d)
  g <- af$lambda_grid
  expect_s3_class(g, "data.frame")
  expect_identical(names(g), c("lambda", "heldout_loglik"))
  expect_gte(nrow(g), 8)
  expect_identical(g$lambda[nrow(g)], Inf)
  expect_identical(af$lambda, g$lambda[which.max(g$heldout_loglik)])
  expect_true(af$converged)
  # The score of the power law by hand: fitted on the first steps, the
  # remaining events scored at the fitted exponent.
  s <- d$holdout$steps
  n <- as.matrix(d)
  late <- seq_len(nrow(n)) > s
  a <- estimate_alpha(d$holdout$class_totals, n[!late, , drop = FALSE], d$step_events[!late],
                      d$class_values)$alpha
  w <- d$class_values^a
  held <- d$class_totals - d$holdout$class_totals
  by_hand <- sum(held * log(w)) - sum(d$step_events[late] * log(as.vector(n[late, ] %*% w)))
  expect_equal(g$heldout_loglik[nrow(g)], by_hand, tolerance = 1e-6)
  # Drawn from a power law: the chosen fit stays within its band of it.
  out <- capture.output(print(af))
  expect_true(any(grepl("stays close to the power law|is the power law itself", out)))
})

test_that("bad values of lambda and data without a split are refused", {
  d <- penalised_data()
  old <- d
  old$holdout <- NULL
  one_step <- attachment_data(c(2, 3, 4), c(1, 1, 2), c(0, 1, 1))
  msg <- paste("lambda must be NULL (chosen by held-out likelihood) or a single number of at",
               "least 0 (Inf: the power law)")
  expect_input_errors(list(
    list(quote(attachment_function(d, lambda = -1)), msg),
    list(quote(attachment_function(d, lambda = NA)), msg),
    list(quote(attachment_function(d, lambda = "a")), msg),
    list(quote(attachment_function(d, lambda = c(1, 2))), msg),
    list(quote(attachment_function(old)),
         paste("d has no held-out split (it was made by an older attachment_data()):",
               "recompute it, or give lambda")),
    list(quote(attachment_function(one_step)),
         "lambda cannot be chosen by held-out likelihood from 1 step with events: give lambda")))
  expect_s3_class(attachment_function(one_step, lambda = 2), "quorvel_attachment")
})

test_that("plot draws both panels and refuses what it cannot draw", {
  d <- penalised_data()
  af <- attachment_function(d)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(af, which = 1:2), af)
  fixed <- attachment_function(d, lambda = 1)
  expect_error(plot(fixed, which = 2), class = "quorvel_input_error")
  expect_error(plot(af, level = 2), "level must be a single number between 0 and 1",
               class = "quorvel_input_error")
})

test_that("the power law's bars too short to draw are left out, without a warning each", {
  # lambda = Inf on 2e5 edges: the busy classes' standard errors are a
  # thousandth of their values, and arrows() warned once for each bar.
  set.seed(1)
  d <- attachment_data(simulate_attachment(2e4, alpha = 1, edges_per_step = 10))
  law <- attachment_function(d, lambda = Inf)
  pdf(NULL)
  on.exit(dev.off())
  expect_no_warning(plot(law))
})

test_that("a shape that bends is found where it bends, and the power law loses on held-out events", {
  set.seed(3)
  net <- simulate_attachment(20000, edges_per_step = 5,
                             attachment = function(degree) pmin(degree + 1, 30))
  d <- attachment_data(net)
  af <- attachment_function(d)
  g <- af$lambda_grid
  expect_true(is.finite(af$lambda))
  expect_gt(max(g$heldout_loglik), g$heldout_loglik[nrow(g)] + 100)
  # Linear below in-degree 29, flat above: the slope of ln A against ln k
  # on either side, weighted by the events.
  slope <- function(keep) {
    coef(lm(log(af$values[keep]) ~ log(d$class_values[keep]),
            weights = d$class_totals[keep]))[[2]]
  }
  expect_equal(slope(d$degrees >= 2 & d$degrees <= 25), 1, tolerance = 0.1)
  expect_lt(abs(slope(d$degrees >= 40 & d$class_totals > 0)), 0.2)
  expect_match(paste(capture.output(print(af)), collapse = " "), "departs from the power law")
})

test_that("the bootstrap band redraws the events, follows set.seed and holds the values", {
  d <- attachment_data(growing_network)
  set.seed(21)
  af <- attachment_function(d, lambda = 5, band = "bootstrap", B = 60)
  set.seed(21)
  again <- attachment_function(d, lambda = 5, band = "bootstrap", B = 60)
  expect_identical(af$band, again$band)
  expect_identical(names(af$band), c("lower", "upper", "bias", "replicate_lower",
                                     "replicate_upper", "level", "B"))
  # The band is the standard-error interval moved by the bias the replicates
  # show, none at the reference.
  ok <- is.finite(af$std_error)
  rel <- af$std_error / af$values
  expect_equal(af$band$lower[ok], (af$values * exp(-af$band$bias - qnorm(0.975) * rel))[ok],
               tolerance = 1e-14)
  expect_equal(af$band$upper[ok], (af$values * exp(-af$band$bias + qnorm(0.975) * rel))[ok],
               tolerance = 1e-14)
  expect_identical(af$band$bias[af$reference], 0)
  expect_true(is.na(af$band$lower[af$reference]))
  inside <- af$band$replicate_lower <= af$values & af$values <= af$band$replicate_upper
  expect_gte(mean(inside, na.rm = TRUE), 0.9)
  # The redrawn totals: every step's events kept, and their mean over many
  # replicates the expected totals sum_t m_t n_tj A_j / D_t of the matrix.
  ev <- d[c("changes", "change_start", "step_events", "class_values", "class_totals")]
  set.seed(2)
  z <- quorvelnet::qn_redraw(ev, af$values, floor(runif(2 * 400) * 2^32))
  expect_identical(colSums(z), rep(sum(d$step_events), 400))
  n <- as.matrix(d)
  expected <- af$values * as.vector(crossprod(n, d$step_events / as.vector(n %*% af$values)))
  big <- expected > 20
  se <- sqrt(expected[big] / 400)
  expect_lt(max(abs(rowMeans(z)[big] - expected[big]) / se), 5)
  expect_input_errors(list(
    list(quote(attachment_function(d, band = "jackknife")),
         "band must be \"none\" or \"bootstrap\""),
    list(quote(attachment_function(d, band = "bootstrap", B = 1)),
         "B must be a single whole number of at least 2")))
})

test_that("the bootstrap is the same at 1 thread and at many", {
  code <- c(
    "library(quorvel)",
    "set.seed(4)",
    "af <- attachment_function(attachment_data(growing_network), lambda = 2, band = 'bootstrap', B = 20)",
    "dput(sprintf('%a', c(af$band$lower, af$band$upper)))")
  expect_identical(run_in_subprocess(code, "OMP_NUM_THREADS=1"),
                   run_in_subprocess(code, "OMP_NUM_THREADS=6"))
})

test_that("held-out scores continue the classes the fitted steps never reached at one slope", {
  k <- c(1, 2, 3, 5, 8, 13)
  a <- c(9, 1, 2, 4, 1e-20, 1e3)
  got <- quorvel:::continue_tails(a, k, c(2, 4), 0.8)
  expect_identical(got[2:4], a[2:4])
  expect_equal(got[5:6], 4 * (k[5:6] / 5)^0.8, tolerance = 1e-15)
  expect_equal(got[1], 1 * (1 / 2)^0.8, tolerance = 1e-15)
  # The power law's own score is unchanged by it: its held-out
  # log-likelihood against the dense matrix.
  d <- attachment_data(growing_network)
  af <- attachment_function(d)
  S <- d$holdout$steps
  n <- as.matrix(d)
  train <- quorvelnet::qn_fit(quorvel:::split_events(d))$alpha
  a <- d$class_values^train
  held <- d$class_totals - d$holdout$class_totals
  later <- (S + 1):length(d$step_events)
  dense <- sum(held[held > 0] * log(a[held > 0])) -
    sum(d$step_events[later] * log(as.vector(n[later, , drop = FALSE] %*% a)))
  g <- af$lambda_grid
  expect_equal(g$heldout_loglik[is.infinite(g$lambda)], dense, tolerance = 1e-10)
})

test_that("the lambda grid grows below its smallest candidate while that one scores best", {
  # On the bundled network the held-out score is best below the usual grid.
  af <- attachment_function(attachment_data(growing_network))
  g <- af$lambda_grid
  expect_gt(nrow(g), 10)
  expect_equal(g$lambda[1:2], g$lambda[2:3] / 10)
  best <- which.max(g$heldout_loglik)
  expect_identical(af$lambda, g$lambda[best])
  expect_gt(best, 1)
})
