# The fitness model against a general optimiser of its posterior, and its
# limits.

test_that("the power-law fit is the maximum a general optimiser finds", {
  set.seed(5)
  d <- attachment_data(simulate_attachment(40, 1, edges_per_step = 3))
  for (shape in c(1.5, 3)) {
    fit <- estimate_fitness(d, "power", shape = shape, tol = 1e-15, max_iter = 1e5)
    expect_true(fit$converged)
    expect_equal(fit$objective, brute_posterior(d, fit$alpha, log(fit$fitness), shape),
                 tolerance = 1e-12)
    # BFGS started at the fit moves it by no more than its own tolerance.
    o <- optim(c(fit$alpha, log(fit$fitness)),
               function(p) brute_posterior(d, p[1], p[-1], shape), method = "BFGS",
               control = list(fnscale = -1, maxit = 1000, reltol = 1e-16))
    expect_lt(o$value - fit$objective, 1e-9)
    expect_equal(fit$alpha, unname(o$par[1]), tolerance = 1e-6)
    expect_equal(unname(log(fit$fitness)), unname(o$par[-1]), tolerance = 1e-5)
    # The likelihood is blind to the fitness's scale; the prior's part sets
    # the mean to 1.
    expect_equal(mean(fit$fitness), 1, tolerance = 1e-12)
  }
  # From the default start and tolerance it ends near the same point.
  rough <- estimate_fitness(d, "power", shape = 3)
  expect_equal(rough$alpha, fit$alpha, tolerance = 1e-3)
  expect_identical(names(fitness(rough)), as.character(d$node_ids))
})

test_that("without fitness the fit is estimate_alpha()'s", {
  d <- attachment_data(growing_network)
  fit <- estimate_fitness(d, "power", shape = Inf)
  ref <- estimate_alpha(d)
  expect_identical(fit$alpha, ref$alpha)
  expect_equal(fit$logLik, as.numeric(logLik(ref)), tolerance = 1e-12)
  expect_true(all(fitness(fit) == 1))
})

test_that("bad arguments and data without nodes are input errors", {
  d <- attachment_data(growing_network[1:200, ])
  old <- d
  old[grep("^node_", names(old))] <- NULL
  cases <- list(
    list(quote(estimate_fitness(d, shape = 0)),
         "shape must be a single positive number, or Inf, not 0"),
    list(quote(estimate_fitness(d, shape = c(2, 3))),
         "shape must be a single positive number, or Inf, not 2 3"),
    list(quote(estimate_fitness(d, shapes = c(2, -1))),
         "shapes must be positive numbers (Inf for no fitness)"),
    list(quote(estimate_fitness(old, shape = 2)),
         paste("d has no node data ( node_ids, node_events, node_changes, node_classes,",
               "node_change_start ): make it again with attachment_data()")))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "quorvel_input_error")
  # Built by hand (no checksum): the engine's check of the class numbers.
  bad <- d
  bad$node_checksum <- NULL
  bad$node_classes[1] <- 99L
  expect_error(estimate_fitness(bad, shape = 2),
               sprintf("node_classes must hold class numbers from 1 to %d",
                       length(d$class_values)), fixed = TRUE, class = "quorvel_input_error")
})

test_that("one pass gives the dense replay's normaliser and exposures", {
  set.seed(3)
  d <- attachment_data(simulate_attachment(60, 1, edges_per_step = 2))
  N <- length(d$node_ids)
  K <- length(d$class_values)
  A <- runif(K, 0.5, 2)
  eta <- c(0, runif(N - 1, 0.5, 2))  # a fitness of 0 is a node without weight
  w <- quorvelnet::qn_fitness_workspace(d$node_changes, d$node_classes, d$node_change_start,
                                        d$step_events, N, K)
  r <- quorvelnet::qn_fitness_pass(w, A, eta, self_share = TRUE)
  state <- rep(0L, N)
  X <- numeric(N)
  share <- numeric(N)
  E <- numeric(K)
  L <- 0
  for (t in seq_along(d$step_events)) {
    i <- seq_len(d$node_change_start[t + 1] - d$node_change_start[t]) + d$node_change_start[t]
    state[d$node_changes[i]] <- d$node_classes[i]
    alive <- state > 0
    D <- sum(A[state[alive]] * eta[alive])
    m <- d$step_events[t]
    L <- L + m * log(D)
    X[alive] <- X[alive] + m * A[state[alive]] / D
    share[alive] <- share[alive] + m * (A[state[alive]] * eta[alive] / D)^2
    E <- E + m * vapply(seq_len(K), function(j) sum(eta[alive & state == j]), 0) / D
  }
  expect_equal(r$log_normaliser, L, tolerance = 1e-14)
  expect_equal(r$node_exposure, X, tolerance = 1e-14)
  expect_equal(r$class_exposure, E, tolerance = 1e-14)
  expect_equal(r$node_self_share, share, tolerance = 1e-14)
  expect_identical(r$empty_step, 0)
  plain <- quorvelnet::qn_fitness_pass(w, A, eta)
  expect_identical(plain, r[names(plain)])
})

test_that("alpha's variance and the fitness's errors follow the inverse information", {
  set.seed(1)
  d <- attachment_data(simulate_attachment(100, 1, edges_per_step = 4,
                                           fitness = function(n) rgamma(n, 2, 2)))
  shape <- 3
  fit <- estimate_fitness(d, "power", shape = shape, tol = 1e-14)
  o <- optim(c(fit$alpha, log(fit$fitness)),
             function(p) brute_posterior(d, p[1], p[-1], shape), method = "BFGS",
             control = list(fnscale = -1, maxit = 1000, reltol = 1e-16), hessian = TRUE)
  V <- solve(-o$hessian)
  # optim's Hessian is itself a difference of gradients, good to about 1e-5.
  expect_equal(vcov(fit), matrix(V[1, 1], 1, 1, dimnames = list("alpha", "alpha")),
               tolerance = 1e-4)
  # The fitness's errors leave out the nodes' coupling through the
  # normalisers, large in a network of a hundred nodes: a little low.
  ratio <- fit$std.error / (fit$fitness * sqrt(diag(V)[-1]))
  expect_true(all(ratio > 0.85 & ratio < 1 + 1e-4))
  expect_identical(tidy(fit)$std.error, unname(fit$std.error))
  expect_true(all(is.na(estimate_fitness(d, shape = Inf)$std.error)))
})

test_that("the shape is chosen by the held-out likelihood of the later events", {
  set.seed(9)
  net <- simulate_attachment(150, 1, edges_per_step = 2)
  d <- attachment_data(net)
  fit <- estimate_fitness(d, select = "heldout", shapes = c(2, 8, Inf), tol = 1e-13)
  sel <- fit$shape_selection
  expect_identical(sel$shape, c(2, 8, Inf))
  expect_identical(fit$shape, sel$shape[which.max(sel$heldout)])
  # Each candidate's score: its fit on the network cut after the split's
  # last step, replayed over the later events.
  cut_time <- d$times[d$holdout$steps]
  train <- attachment_data(net[net$time <= cut_time, ])
  # Nodes that exist at none of the cut network's steps (first seen in its
  # last) take the prior mean.
  unexposed <- !seq_along(train$node_ids) %in% train$node_changes
  for (i in 1:3) {
    t_fit <- estimate_fitness(train, shape = sel$shape[i], tol = 1e-13)
    eta <- fitness(t_fit)
    eta[unexposed] <- 1
    expect_equal(sel$heldout[i], brute_heldout(net, cut_time, function(k) t_fit$alpha * log(k), eta),
                 tolerance = 1e-7)
  }
})

test_that("with constant fitness the chosen shape is large and alpha agrees", {
  d <- attachment_data(growing_network)
  fit <- estimate_fitness(d)
  expect_gte(fit$shape, 64)
  ref <- estimate_alpha(d)
  expect_lt(abs(fit$alpha - ref$alpha), 2 * sqrt(ref$variance))
})

test_that("an alpha that no data identify stays where estimate_alpha() puts it", {
  # One class: every step's members share one class value.
  d <- attachment_data(growing_network[1:300, ], classes = 1)
  plain <- suppressWarnings(estimate_alpha(d))
  for (shape in list(2, NULL)) {
    fit <- suppressWarnings(estimate_fitness(d, shape = shape))
    expect_identical(fit$alpha, plain$alpha)
    expect_identical(vcov(fit)[1, 1], Inf)
    expect_true(all(is.finite(fit$std.error) & fit$std.error > 0))
  }
})

test_that("the bound is below the marginal likelihood and its shape derivative is exact", {
  # Four nodes: the likelihood with the fitness integrated out against its
  # prior, by Monte Carlo over the prior's draws, at the fit's alpha.
  d <- attachment_data(c(2, 3, 4, 4, 3, 4, 2, 4, 3, 4), c(1, 1, 1, 2, 2, 1, 1, 3, 1, 2),
                       c(1, 2, 3, 3, 4, 4, 5, 6, 6, 7))
  shape <- 3
  fit <- estimate_fitness(d, shape = shape, tol = 1e-14)
  N <- length(d$node_ids)
  set.seed(1)
  draws <- matrix(rgamma(4e5 * N, shape, shape), ncol = N)
  loglik <- apply(draws, 1, function(eta) {
    brute_posterior(d, fit$alpha, log(eta), shape) - sum(shape * (log(eta) - eta))
  })
  top <- max(loglik)
  marginal <- top + log(mean(exp(loglik - top)))
  # The gap is the bound's step through the mean of each ln D_t: a few
  # tenths with four nodes, shrinking as the nodes' shares of D_t do.
  expect_lt(fit$bound, marginal)
  expect_gt(fit$bound, marginal - 0.5)
  # The derivative in ln s at the fit, against a difference of refits.
  nodes <- quorvel:::node_data(d, NULL)
  view <- quorvel:::fitness_view(d, nodes, NULL)
  refit <- function(s) quorvel:::fitness_mm(view, s, 1e4, 1e-15, NULL, fit$alpha, fixed_alpha = TRUE)
  at <- refit(shape)
  diff <- (refit(shape * exp(1e-4))$bound - refit(shape * exp(-1e-4))$bound) / 2e-4
  expect_equal(at$shape_score, diff, tolerance = 1e-6)
})

test_that("the shape chosen maximises the bound, refined between the candidates", {
  set.seed(3)
  d <- attachment_data(simulate_attachment(500, 0.5, edges_per_step = 4,
                                           fitness = function(n) rgamma(n, 2, 2)))
  fit <- estimate_fitness(d)
  sel <- fit$shape_selection
  expect_identical(names(sel), c("shape", "bound"))
  best <- which.max(sel$bound)
  expect_true(fit$shape > sel$shape[best - 1] && fit$shape < sel$shape[best + 1])
  # (each fit stops when an update gains 1e-10 of the log-likelihood)
  expect_gte(fit$bound, max(sel$bound, na.rm = TRUE) - 1e-8 * abs(fit$bound))
  # Its score in ln s is near zero there (the root of that score, to 0.005 in ln s).
  expect_lt(abs(fit$shape_score), 0.05 * max(abs(diff(sel$bound)), 1))
  # The held-out pair is that of the chosen shape and of no fitness.
  expect_identical(names(fit$heldout), c("with", "without"))
  expect_true(all(is.finite(fit$heldout)))
  # One step with events cannot be split: the shape is still chosen, and
  # the held-out pair is NA.
  one <- attachment_data(c(2, 3, 4, 5, 3), c(1, 1, 2, 1, 2), c(1, 2, 2, 2, 2))
  fit <- estimate_fitness(one)
  expect_true(fit$shape > 0)
  expect_identical(unname(fit$heldout), c(NA_real_, NA_real_))
})

test_that("the shape's grid grows past its smallest candidate, and warns where it stops", {
  set.seed(11)
  net <- simulate_attachment(600, alpha = 1, edges_per_step = 4,
                             fitness = function(n) rgamma(n, 0.25, 0.25))
  d <- attachment_data(net)
  fit <- expect_no_warning(estimate_fitness(d))
  sel <- fit$shape_selection
  expect_lt(fit$shape, 0.5)
  expect_true(min(sel$shape) < 0.5)
  # The best candidate is inside the grid that was tried.
  best <- which.max(sel$bound)
  expect_true(best > 1 && best < nrow(sel))
  expect_warning(estimate_fitness(d, select = "heldout"), paste(
    "^held-out events score best at shape 0.5, the smallest finite candidate: give shapes",
    "beyond it$"), class = "quorvel_fit_warning")
  expect_warning(estimate_fitness(d, shapes = c(2^-10, Inf)), paste(
    "^the bound is highest at shape 0.0009765625, the smallest tried: the maximum may lie",
    "beyond it; alpha and the fitness are given at that shape$"), class = "quorvel_fit_warning")
})

test_that("held-out events that prefer no fitness are said in words", {
  x <- list(shape = 2, heldout = c(with = -105.5, without = -100), attachment = "power",
            without = list(alpha = 0.78, variance = 0.0001))
  expect_identical(quorvel:::heldout_verdict(x), paste(
    "The held-out events of the last steps are predicted better without fitness (held-out",
    "log-likelihood 5.5 higher): the fitness fitted here does not carry over in time, and alpha",
    "without it is 0.78 (standard error 0.01). Fitness may be standing in for what the model",
    "leaves out, such as ageing."))
  x$heldout <- c(with = -99, without = -100)
  expect_null(quorvel:::heldout_verdict(x))
  x$shape <- Inf
  expect_null(quorvel:::heldout_verdict(x))
})
