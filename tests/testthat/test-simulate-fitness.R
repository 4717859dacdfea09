# Networks drawn with node fitness: the draws' distribution, the arguments,
# and recovery by estimate_fitness().

test_that("an edge picks a node with probability proportional to weight times fitness", {
  # One step of 10^5 edges from 5 initial nodes (in-degrees 1, 1, 1, 1, 0
  # after the chain): a chi-square test of the counts against
  # (d + 1)^alpha eta / sum.
  eta <- c(0.5, 1, 2, 4, 3, 1)
  set.seed(12)
  net <- simulate_attachment(1, 1.5, edges_per_step = 1e5, initial = 5, fitness = eta)
  counts <- tabulate(net$to[net$time == 1], 5)
  w <- c(2, 2, 2, 2, 1)^1.5 * eta[1:5]
  expect_gt(suppressWarnings(chisq.test(counts, p = w / sum(w)))$p.value, 1e-3)
  expect_identical(attr(net, "fitness"), stats::setNames(eta, 1:6))
})

test_that("fitness is checked, recycled from one value, and drawn by a function", {
  set.seed(1)
  plain <- simulate_attachment(200, 1, edges_per_step = 2)
  set.seed(1)
  same <- simulate_attachment(200, 1, edges_per_step = 2, fitness = 3)
  expect_identical(as.data.frame(same)[c("from", "to", "time")],
                   as.data.frame(plain)[c("from", "to", "time")])
  set.seed(2)
  a <- simulate_attachment(100, 1, fitness = function(n) rgamma(n, 2, 2))
  set.seed(2)
  b <- simulate_attachment(100, 1, fitness = function(n) rgamma(n, 2, 2))
  expect_identical(a, b)
  expect_length(attr(a, "fitness"), 102)
  cases <- list(
    list(quote(simulate_attachment(10, 1, fitness = 1:3)),
         "fitness must be one number per node (12), a single number or a function of n returning n numbers"),
    list(quote(simulate_attachment(10, 1, fitness = c(1, -1, rep(1, 10)))),
         "fitness must be positive and finite (node 2 has -1)"),
    list(quote(simulate_attachment(10, 1, fitness = c(1, NA, rep(1, 10)))),
         "fitness must be positive and finite (node 2 has NA)"),
    list(quote(simulate_attachment(10, 1, fitness = function(n) rep(Inf, n))),
         "fitness must be positive and finite (node 1 has Inf)"),
    list(quote(simulate_attachment(10, 1, fitness = "a")),
         "fitness must be one number per node (12), a single number or a function of n returning n numbers"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "quorvel_input_error")
})

test_that("estimate_fitness() recovers alpha and the fitness of a simulated network", {
  set.seed(21)
  net <- simulate_attachment(1e4, 1, edges_per_step = 10, fitness = function(n) rgamma(n, 2, 2))
  d <- attachment_data(net)
  fit <- estimate_fitness(d)
  plain <- estimate_alpha(d)
  # Degree takes the fitness's credit without it (alpha-hat 1.13 here, 90
  # standard errors from the truth); with it the estimate is within its
  # error, and the shape chosen is near the truth's.
  expect_gt(plain$alpha - 1, 50 * sqrt(plain$variance))
  expect_lt(abs(fit$alpha - 1), 3 * sqrt(fit$variance))
  expect_lt(abs(log(fit$shape / 2)), log(1.25))
  truth <- attr(net, "fitness")[as.character(d$node_ids)]
  many <- d$node_events >= 20
  expect_gte(cor(log(fitness(fit)[many]), log(truth[many])), 0.9)
  # The model with fitness scores the later events better than the one without.
  expect_gt(fit$heldout[["with"]], fit$heldout[["without"]])
})
