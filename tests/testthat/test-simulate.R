test_that("a simulated network has the documented shape", {
  set.seed(3)
  net <- simulate_attachment(50, alpha = 1, edges_per_step = 3, initial = 4)
  expect_identical(names(net), c("from", "to", "time"))
  expect_identical(nrow(net), 3L + 50L * 3L)
  initial <- net$time == 0
  expect_identical(net$from[initial], 2:4)
  expect_identical(net$to[initial], 1:3)
  later <- net[!initial, ]
  expect_identical(later$from, rep(5:54, each = 3))
  expect_identical(later$time, rep(1:50, each = 3))
  # Targets are nodes present before the step.
  expect_true(all(later$to < later$from))

  varying <- simulate_attachment(5, alpha = 0, edges_per_step = c(1, 2, 3, 1, 1))
  expect_identical(as.vector(table(varying$time)), c(1L, 1L, 2L, 3L, 1L, 1L))
})

test_that("the simulator follows its seed", {
  set.seed(10); a <- simulate_attachment(30, 0.5)
  set.seed(10); b <- simulate_attachment(30, 0.5)
  expect_identical(a, b)
})

test_that("95% intervals cover the true alpha at about the nominal rate", {
  set.seed(2026)
  truth <- 0.7
  covered <- vapply(1:100, function(i) {
    net <- simulate_attachment(150, alpha = truth, edges_per_step = 2)
    fit <- estimate_alpha(with(net, attachment_data(from, to, time)))
    ci <- confint(fit)
    ci[1] <= truth && truth <= ci[2]
  }, logical(1))
  # 100 intervals at 95 %: fewer than 88 or all 100 would be very unlikely
  # (binomial probabilities below 0.005 each).
  expect_gte(mean(covered), 0.88)
  expect_lte(mean(covered), 0.995)
})

test_that("bad simulation arguments are refused", {
  cases <- list(
    list(args = list(0, 1), message = "steps must be a single positive whole number"),
    list(args = list(2.5, 1), message = "steps must be a single positive whole number"),
    list(args = list(5, NA_real_),
         message = "alpha must be finite numbers: one, one per step (5), or a function of the step that returns them"),
    list(args = list(5, c(1, 2)),
         message = "alpha must be finite numbers: one, one per step (5), or a function of the step that returns them"),
    list(args = list(5, function(t) rep(Inf, length(t))),
         message = "alpha must be finite numbers: one, one per step (5), or a function of the step that returns them"),
    list(args = list(5, 1, edges_per_step = 0),
         message = "edges_per_step must be whole numbers from 1 to 2147483647, one or one per step"),
    list(args = list(5, 1, edges_per_step = 1:2),
         message = "edges_per_step must be whole numbers from 1 to 2147483647, one or one per step"),
    list(args = list(2, 1, edges_per_step = 3e9),
         message = "edges_per_step must be whole numbers from 1 to 2147483647, one or one per step"),
    list(args = list(5, 1, initial = 1),
         message = "initial must be a single whole number of at least 2"),
    list(args = list(5, 1, offset = -1), message = "offset must be a single positive number"),
    # The weights (d + offset)^alpha would overflow.
    list(args = list(50, alpha = 400),
         message = "alpha = 400 cannot be simulated: (in-degree + offset)^alpha would overflow double precision for in-degrees up to 51"),
    list(args = list(50, alpha = -400, offset = 0.01),
         message = "alpha = -400 cannot be simulated: (in-degree + offset)^alpha would overflow double precision for in-degrees up to 51"),
    # Or fall below the smallest double, which is no overflow.
    list(args = list(50, alpha = 2, offset = 1e-300),
         message = "alpha = 2 cannot be simulated: (in-degree + offset)^alpha would underflow to 0 at in-degree 0 (offset 1e-300)"),
    list(args = list(50, alpha = -400),
         message = "alpha = -400 cannot be simulated: (in-degree + offset)^alpha would underflow to 0 for in-degrees up to 51")
  )
  for (case in cases) {
    err <- tryCatch(do.call(simulate_attachment, case$args), error = identity)
    expect_s3_class(err, "quorvel_input_error")
    expect_identical(conditionMessage(err), case$message)
  }
})

test_that("each draw picks a node with probability proportional to its weight", {
  # Initial chain 2 -> 1, 3 -> 2, 4 -> 3, 5 -> 4: nodes 1 to 4 have in-degree
  # 1, node 5 in-degree 0.  One step of 20000 draws, all seeing these
  # degrees: with alpha = 1.5 and offset 1, weights 2^1.5 (x4) and 1.
  set.seed(42)
  net <- simulate_attachment(1, alpha = 1.5, edges_per_step = 20000, initial = 5)
  counts <- tabulate(net$to[net$time == 1], 5)
  p <- c(rep(2^1.5, 4), 1)
  test <- suppressWarnings(chisq.test(counts, p = p / sum(p)))
  expect_gt(test$p.value, 0.001)
  # And the class of in-degree 0 alone: 1 / (4 2^1.5 + 1) of the draws.
  expect_equal(counts[5] / 20000, 1 / (4 * 2^1.5 + 1), tolerance = 0.15)
})

test_that("estimates recover alpha from simulated networks", {
  for (alpha in c(0.5, 1)) {
    set.seed(7)
    net <- simulate_attachment(5000, alpha = alpha, edges_per_step = 4)
    fit <- estimate_alpha(with(net, attachment_data(from, to, time)))
    expect_lt(abs(fit$alpha - alpha), 4 * sqrt(fit$variance))
  }
})

test_that("the simulation's offset travels with its edges into attachment_data()", {
  set.seed(11)
  net <- simulate_attachment(200, alpha = 0.8, edges_per_step = 2, offset = 2)
  expect_identical(attr(net, "alpha"), 0.8)
  expect_identical(attr(net, "offset"), 2)
  for (d in list(with(net, attachment_data(from, to, time)), attachment_data(net))) {
    expect_identical(d$offset, 2)
    expect_identical(d$class_values, d$degrees + 2)
  }
  # An offset given is used as given.
  expect_identical(with(net, attachment_data(from, to, time, offset = 1))$offset, 1)
  # Plain vectors: the default 1.
  expect_identical(attachment_data(c(2, 3), c(1, 1), c(0, 1))$offset, 1)
  err <- tryCatch(attachment_data(net[c("from", "to")]), error = identity)
  expect_s3_class(err, "quorvel_input_error")
  expect_identical(conditionMessage(err),
                   paste("the edge data frame has no column \"time\"; name the columns to use",
                         "as in attachment_data(edges, from = \"src\", to = \"dst\", time = \"ts\")"))
})

test_that("a simulation advances the random-number stream, and restoring it reproduces it", {
  set.seed(1)
  s0 <- .Random.seed
  a <- simulate_attachment(100, 1)
  expect_false(identical(s0, .Random.seed))
  # The next draw is not the simulation's own first draw again.
  set.seed(7)
  s <- simulate_attachment(1, alpha = 0, initial = 100)
  after <- sample.int(99, 1)
  set.seed(7)
  expect_false(identical(after, sample.int(99, 1)))
  # Saving and restoring .Random.seed by hand gives the same network.
  set.seed(3)
  saved <- .Random.seed
  b <- simulate_attachment(200, 0.8, edges_per_step = 2)
  assign(".Random.seed", saved, envir = globalenv())
  expect_identical(simulate_attachment(200, 0.8, edges_per_step = 2), b)
})

test_that("any attachment function can be simulated, and its draws follow it", {
  # One step of 20000 draws from nodes 1 to 4 (in-degree 1) and 5 (in-degree
  # 0), as above, with weights f(0) = 3 and f(1) = 0.5.
  f <- function(degree) ifelse(degree == 0, 3, 0.5)
  set.seed(43)
  net <- simulate_attachment(1, edges_per_step = 20000, initial = 5, attachment = f)
  counts <- tabulate(net$to[net$time == 1], 5)
  p <- c(rep(0.5, 4), 3)
  expect_gt(suppressWarnings(chisq.test(counts, p = p / sum(p)))$p.value, 0.001)
  expect_true(is.na(attr(net, "alpha")))
  expect_identical(attr(net, "attachment"), f)
  # The power law as a function gives the same network as alpha.
  set.seed(5)
  a <- simulate_attachment(300, alpha = 0.7, edges_per_step = 3)
  set.seed(5)
  b <- simulate_attachment(300, edges_per_step = 3, attachment = function(d) (d + 1)^0.7)
  for (column in c("from", "to", "time")) expect_identical(b[[column]], a[[column]])
})

test_that("attachment functions that give no weights are refused", {
  cases <- list(
    list(list(100, 1, attachment = function(d) d + 1), "give alpha or attachment, not both"),
    list(list(100), "give alpha (the exponent) or attachment (a function of the in-degree)"),
    list(list(100, attachment = 3), "attachment must be a function of the in-degree"),
    list(list(100, attachment = function(d) -d),
         "attachment must return positive finite values (in-degree 0 has -0)"),
    list(list(100, attachment = function(d) ifelse(d > 3, NA, 1)),
         "attachment must return positive finite values (in-degree 4 has NA)"),
    list(list(100, attachment = function(d) ifelse(d > 2, Inf, 1)),
         "attachment must return positive finite values (in-degree 3 has inf)"),
    # Finite, but the weights' sum over the 102 nodes would overflow.
    list(list(100, attachment = function(d) rep(1e308, length(d))),
         paste("attachment must return values below 1.0505e+299, so that their sum over the",
               "nodes stays finite (in-degree 0 has 1e+308)")),
    list(list(100, attachment = function(d) 1),
         "attachment must return one value per in-degree (1024 in-degrees from 0, 1 values)"),
    list(list(100, attachment = function(d) "a"), "attachment must return numbers"))
  for (case in cases) {
    err <- tryCatch(do.call(simulate_attachment, case[[1]]), error = identity)
    expect_s3_class(err, "quorvel_input_error")
    expect_identical(conditionMessage(err), case[[2]])
  }
  # Its own errors reach the caller as they are.
  expect_error(simulate_attachment(10, attachment = function(d) stop("no weights here")),
               "no weights here")
})

test_that("parts of a simulated network keep the offset it was drawn with", {
  set.seed(9)
  net <- simulate_attachment(500, alpha = 1, edges_per_step = 2, offset = 3)
  early <- subset(net, time < 250)
  expect_identical(attr(early, "offset"), 3)
  expect_identical(attachment_data(early)$offset, 3)
  expect_identical(attachment_data(net[net$time < 250, ])$offset, 3)
  expect_identical(attachment_data(early)$class_totals,
                   attachment_data(net[net$time < 250, ], offset = 3)$class_totals)
})

test_that("a per-step exponent draws each step with that step's weights", {
  # Nodes 1 to 4 start at in-degree 1 and node 5 at 0; steps 1 and 2 make
  # one edge each, so that step 3's 20000 draws see in-degrees that the
  # network itself tells.  The cases cover exponents that move away from
  # the first one by little (kept by rejection, above and below) and by
  # much (the classes weighed again), and a return to it.
  cases <- list(c(1, 1, 1.4), c(1, 1, 0.6), c(1, 1, 3), c(1, 3, 0.5), c(1, -1, 1),
                c(0.3, 0.2, 0.25))
  for (alpha in cases) {
    set.seed(11)
    net <- simulate_attachment(3, alpha = alpha, edges_per_step = c(1, 1, 20000),
                               initial = 5)
    before <- net$time < 3
    degree <- tabulate(net$to[before], 7)
    counts <- tabulate(net$to[!before], 7)
    p <- (degree + 1)^alpha[3]
    p[7] <- 0  # node 7 arrives at step 3
    test <- suppressWarnings(chisq.test(counts[1:6], p = p[1:6] / sum(p)))
    expect_gt(test$p.value, 0.001, label = paste(alpha, collapse = ", "))
  }
})

test_that("a constant per-step exponent draws the network of a single one", {
  for (fitness in list(NULL, function(n) rgamma(n, 2, 2))) {
    set.seed(4)
    one <- simulate_attachment(2000, alpha = 0.8, edges_per_step = 3, fitness = fitness)
    set.seed(4)
    each <- simulate_attachment(2000, alpha = rep(0.8, 2000), edges_per_step = 3,
                                fitness = fitness)
    expect_identical(each$to, one$to)
  }
})
