# Free attachment values estimated with the fitness, against a general
# optimiser, the fit without fitness, and a simulation.

# The roughness penalty from its definition: squared second divided
# differences of theta over x, one interior class at a time.
brute_penalty <- function(theta, x) {
  p <- 0
  for (j in seq_along(x)[-c(1, length(x))]) {
    slope_right <- (theta[j + 1] - theta[j]) / (x[j + 1] - x[j])
    slope_left <- (theta[j] - theta[j - 1]) / (x[j] - x[j - 1])
    p <- p + ((slope_right - slope_left) / (x[j + 1] - x[j - 1]))^2
  }
  p
}

test_that("free values with fitness are the maximum a general optimiser finds", {
  set.seed(5)
  d <- attachment_data(simulate_attachment(40, 1, edges_per_step = 3))
  x <- log(d$class_values)
  reference <- which(d$class_totals > 0)[1]
  K <- length(x)
  lambda <- 0.5
  objective <- function(theta, u, shape)
    brute_objective(d, theta, u, shape) - lambda * brute_penalty(theta, x)
  for (shape in c(1.5, 4)) {
    fit <- estimate_fitness(d, "free", shape = shape, lambda = lambda, tol = 1e-15,
                            max_iter = 1e5)
    expect_true(fit$converged)
    theta <- log(fit$values)
    expect_identical(theta[reference], 0)
    expect_equal(fit$objective, objective(theta, log(fit$fitness), shape), tolerance = 1e-12)
    # BFGS over the values but the reference's, and the log fitness, started
    # at the fit, moves it by no more than its own tolerance.
    o <- optim(c(theta[-reference], log(fit$fitness)), function(p) {
      th <- numeric(K)
      th[-reference] <- p[seq_len(K - 1)]
      objective(th, p[-seq_len(K - 1)], shape)
    }, method = "BFGS", control = list(fnscale = -1, maxit = 2000, reltol = 1e-16))
    expect_lt(o$value - fit$objective, 1e-9)
    expect_equal(theta[-reference], unname(o$par[seq_len(K - 1)]), tolerance = 1e-5)
    expect_equal(unname(log(fit$fitness)), unname(o$par[-seq_len(K - 1)]), tolerance = 1e-5)
    expect_equal(mean(fit$fitness), 1, tolerance = 1e-12)
  }
})

test_that("without fitness the free values are attachment_function()'s", {
  d <- attachment_data(growing_network)
  for (lambda in c(0.1, 30)) {
    fit <- estimate_fitness(d, "free", shape = Inf, lambda = lambda)
    af <- attachment_function(d, lambda = lambda)
    expect_equal(fit$values, af$values, tolerance = 1e-8)
    expect_equal(fit$logLik, af$loglik, tolerance = 1e-10)
    expect_true(all(fitness(fit) == 1))
    expect_identical(fit$without$values, af$values)
  }
  # The penalty's limit is the power law's fit with fitness.
  law <- estimate_fitness(d, "free", shape = 4, lambda = Inf)
  power <- estimate_fitness(d, "power", shape = 4)
  expect_equal(law$alpha, power$alpha, tolerance = 1e-6)
  expect_equal(law$values, (d$class_values / d$class_values[1])^law$alpha, tolerance = 1e-14)
  expect_equal(law$fitness, power$fitness, tolerance = 1e-6)
  # The held-out scores of the fits without fitness are those by which
  # attachment_function() chooses its lambda, at the lambdas both try.
  fit <- estimate_fitness(d, "free", shapes = c(4, Inf))
  sel <- fit$shape_selection
  af <- attachment_function(d)
  alone <- sel[!is.finite(sel$shape), ]
  expect_equal(alone$heldout, af$lambda_grid$heldout_loglik[match(alone$lambda,
                                                                  af$lambda_grid$lambda)],
               tolerance = 1e-8)
  expect_identical(fit$shape, sel$shape[which.max(sel$heldout)])
  expect_identical(fit$lambda, sel$lambda[which.max(sel$heldout)])
  expect_identical(unname(fit$heldout), c(max(sel$heldout),
                                          alone$heldout[alone$lambda == fit$lambda]))
})

test_that("on a network with fitness the free values lose the bias that degree alone shows", {
  set.seed(21)
  net <- simulate_attachment(3000, alpha = 1, edges_per_step = 5,
                             fitness = function(n) rgamma(n, 2, 2))
  d <- attachment_data(net)
  # A finite penalty of the candidates (held-out prefers the power law here).
  fit <- estimate_fitness(d, "free", shape = 2, lambda = quorvel:::fitness_lambdas(d)[2])
  use <- d$class_totals > 0
  slope <- function(values)
    unname(stats::coef(stats::lm(log(values[use]) ~ log(d$class_values[use]),
                                 weights = d$class_totals[use]))[2])
  # The event-weighted log-log slope of the values: 1 in truth.
  expect_lt(abs(slope(fit$values) - 1), 0.05)
  expect_gt(slope(fit$without$values), slope(fit$values) + 0.03)
  true <- attr(net, "fitness")[names(fitness(fit))]
  busy <- d$node_events >= 20
  expect_gte(cor(log(fitness(fit)[busy]), log(true[busy])), 0.9)
  expect_true(all(is.finite(fit$std.error[busy]) & fit$std.error[busy] > 0))
})

test_that("methods describe free values", {
  d <- attachment_data(growing_network)
  fit <- estimate_fitness(d, "free", shape = 4, lambda = 5)
  expect_identical(coef(fit), stats::setNames(fit$values, format(d$class_values)))
  expect_error(vcov(fit),
               "vcov() is the variance of the power law's alpha: this fit has free values",
               fixed = TRUE, class = "quorvel_input_error")
  s <- summary(fit)
  expect_identical(names(s$table), c("logLik", "heldout"))
  expect_identical(s$df, fit$df - fit$without$df)
  expect_output(print(s), "free A(k) (roughness penalty lambda = 5)", fixed = TRUE)
  expect_output(print(fit), "free A(k) (roughness penalty lambda = 5)", fixed = TRUE)
  g <- glance(fit)
  expect_identical(c(g$lambda, g$alpha), c(5, NA_real_))
  expect_identical(nrow(tidy(fit)), length(d$node_ids))
  expect_identical(attr(logLik(fit), "df"), fit$df)
})

test_that("bad penalties and unsplittable data are input errors", {
  d <- attachment_data(growing_network)
  message <- paste("lambda must be NULL (chosen by held-out likelihood) or a single positive",
                   "number (Inf: the power law)")
  for (lambda in list(0, -1, c(1, 2), NA_real_, "1"))
    expect_error(estimate_fitness(d, "free", shape = 2, lambda = lambda), message, fixed = TRUE,
                 class = "quorvel_input_error")
  # A penalty without the free attachment function it is the penalty of
  # was passed over in silence, and tolerances that are no tolerance ran
  # on (tol = -1 for 3039 passes).
  expect_error(estimate_fitness(d, "power", shape = 2, lambda = 5),
               paste("lambda is the penalty of the free attachment function:",
                     "give attachment = \"free\" with it"),
               fixed = TRUE, class = "quorvel_input_error")
  for (tol in list(NA, "a", -1, 0, c(1e-8, 1e-9), 2))
    expect_error(estimate_fitness(d, shape = 2, tol = tol),
                 paste("tol must be a single number between 0 and 1, not",
                       paste(deparse(tol), collapse = " ")),
                 fixed = TRUE, class = "quorvel_input_error")
  one <- attachment_data(c(2, 3, 4, 5, 3), c(1, 1, 2, 1, 2), c(1, 2, 2, 2, 2))
  expect_error(estimate_fitness(one, "free", shape = 2),
               paste("the shape cannot be chosen by held-out likelihood from 1 step with events:",
                     "give shape and lambda"), fixed = TRUE, class = "quorvel_input_error")
})
