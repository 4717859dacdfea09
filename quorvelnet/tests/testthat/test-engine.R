# The engine's building blocks on their own: closed forms, and the refusal
# of event statistics it cannot read safely.
one_step <- function(totals) {
  # One step, two classes of one member each.
  list(changes = c(1L, 2L), change_start = c(0, 2), step_events = 1,
       class_values = c(1, 2), class_totals = totals)
}

test_that("the Newton iteration reaches the closed-form estimates", {
  # Z = (1/4, 3/4) between values 1 and 2: alpha = log2(3), and the
  # information is p (1 - p) (ln 2)^2 with p = 3/4.
  r <- qn_fit(one_step(c(0.25, 0.75)))
  expect_equal(r$alpha, log2(3), tolerance = 1e-15)
  # The information is carried from the last pass to the estimate to first
  # order, which leaves an error far below 1e-12.
  expect_equal(1 / r$information, 16 / (3 * log(2)^2), tolerance = 1e-12)
  expect_true(r$converged)
  expect_lte(r$passes, 7)
  # The maximum beyond 2 (log2(9)): the upper end, as a bracketed root
  # finder returns it; and symmetrically the lower end.
  expect_identical(qn_fit(one_step(c(0.1, 0.9)))$alpha, 2)
  expect_identical(qn_fit(one_step(c(0.9, 0.1)))$alpha, -2)
})

test_that("score, information and log-likelihood are those of the model", {
  ev <- one_step(c(0.25, 0.75))
  a <- c(-1, 0, 0.7)
  v <- qn_evaluate(ev, a, loglik = TRUE)
  p <- 2^a / (1 + 2^a)
  expect_equal(v$score, 0.75 * log(2) - p * log(2), tolerance = 1e-14)
  expect_equal(v$information, p * (1 - p) * log(2)^2, tolerance = 1e-14)
  expect_equal(v$loglik, a * 0.75 * log(2) - log(1 + 2^a), tolerance = 1e-14)
})

test_that("expansion, step totals and exposure follow the changes", {
  # Step 1: classes 1, 2 gain a member; step 2: one member moves from class
  # 1 to 3; step 3: class 2 gains two.
  ev <- list(changes = c(1L, 2L, -1L, 3L, 2L, 2L), change_start = c(0, 2, 4, 6),
             step_events = c(1, 2, 3), class_values = c(1, 2, 4), class_totals = c(1, 2, 3))
  n <- rbind(c(1, 1, 0), c(0, 1, 1), c(0, 3, 1))
  expect_identical(qn_expand(ev), n)
  expect_equal(qn_step_totals(ev, 0.5), as.vector(n %*% c(1, 2, 4)^0.5), tolerance = 1e-15)
  r <- c(0.5, 2, 3)
  expect_equal(qn_exposure(ev, r), as.vector(crossprod(n, r)), tolerance = 1e-15)
})

test_that("the attachment values of one step are the events' shares", {
  # One step, one member in each of two classes, events 1 and 3 of 4:
  # A = (1, 3).
  four <- modifyList(one_step(c(1, 3)), list(step_events = 4))
  r <- qn_attachment(four, c(1, 1))
  expect_equal(r$values, c(1, 3), tolerance = 1e-12)
  expect_true(r$converged)
  # l = 1 ln 1 + 3 ln 3 - 4 ln 4 at A = (1, 3); sum_t m n^2 / D^2 = 4 / 16.
  expect_equal(r$loglik, 3 * log(3) - 4 * log(4), tolerance = 1e-14)
  expect_equal(r$information_terms, c(0.25, 0.25), tolerance = 1e-14)
  cases <- list(
    list(quote(qn_attachment(four, 1)),
         "start must be a double vector with one element per class"),
    list(quote(qn_attachment(four, c(1, 0))),
         "start must be positive and finite for every class with events"),
    list(quote(qn_attachment(four, c(1, 1), max_maps = -1)),
         "tolerance must be at least 0 and max_maps from 0 to 1e9"),
    list(quote(qn_attachment(four, c(1, 1), lambda = -1)),
         "lambda must be finite and at least 0"),
    list(quote(qn_attachment(modifyList(four, list(class_totals = c(4, 0))), c(1, 0),
                             lambda = 1)),
         "start must be positive and finite for every class"),
    list(quote(qn_penalised_variances(c(2, 1, 3), 1, c(1, 1, 1))),
         "the penalty needs positive, finite and increasing class values"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "std::invalid_argument")
    expect_identical(conditionMessage(err), case[[2]])
  }
  # No maps: the values are evaluated where they are.
  at <- qn_attachment(four, c(2, 2), max_maps = 0)
  expect_identical(at$maps, 0L)
  expect_equal(at$loglik, 3 * log(1) - 4 * log(2), tolerance = 1e-14)
  # The held-out part of the likelihood: m ln D of the steps from `first`.
  expect_equal(qn_log_totals(four, c(1, 3)), 4 * log(4), tolerance = 1e-14)
  expect_identical(qn_log_totals(four, c(1, 3), first = 2), 0)
})

test_that("event statistics that cannot be read are refused", {
  good <- one_step(c(0.25, 0.75))
  cases <- list(
    list(change = list(changes = c(1L, 3L)),
         message = "changes must be class numbers from 1 to 2 with a sign (position 2)"),
    list(change = list(changes = c(1L, 0L)),
         message = "changes must be class numbers from 1 to 2 with a sign (position 2)"),
    list(change = list(changes = c(1L, -2L)),
         message = "changes must not take a class below zero members (class 2)"),
    list(change = list(changes = c(1, 2)),
         message = "the event statistics' changes must be an integer vector"),
    list(change = list(change_start = c(0, 3)),
         message = "change_start must hold whole numbers from 0 to the number of changes"),
    list(change = list(change_start = c(0, 1)),
         message = "change_start must end at the number of changes"),
    list(change = list(change_start = c(1, 2)),
         message = "change_start must start at 0"),
    list(change = list(step_events = c(1, 1)),
         message = "change_start must have one element more than step_events"),
    list(change = list(class_totals = 1),
         message = "class_totals and class_values must have the same length"),
    list(change = list(class_values = NULL),
         message = "the event statistics have no class_values"))
  # The good statistics' preparation is kept: none of the edited ones may
  # be served it.
  qn_fit(good)
  for (case in cases) {
    ev <- utils::modifyList(good, case$change)
    for (f in list(qn_fit, qn_expand)) {
      err <- tryCatch(f(ev), error = identity)
      expect_s3_class(err, "std::invalid_argument")
      expect_identical(conditionMessage(err), case$message)
    }
  }
  err <- tryCatch(qn_fit(1:3), error = identity)
  expect_identical(conditionMessage(err), "the event statistics must be a list")
})

test_that("a kept preparation gives the bits of a fresh one, for the caller's own vectors", {
  # Three steps, a member moving up a class at each: the anchors matter.
  ev <- list(changes = c(1L, 2L, -1L, 3L, -2L, 4L), change_start = c(0, 2, 4, 6),
             step_events = c(1, 2, 3), class_values = c(1, 2, 3, 4),
             class_totals = c(1, 2, 2, 1))
  a <- c(-0.5, 0.3, 1.7)
  qn_forget_preparations()
  fresh <- qn_evaluate(ev, a, loglik = TRUE)
  expect_identical(qn_evaluate(ev, a, loglik = TRUE), fresh)  # kept
  # Equal vectors made anew (as readRDS() gives them) find the kept one.
  copy <- unserialize(serialize(ev, NULL))
  expect_identical(qn_evaluate(copy, a, loglik = TRUE), fresh)
  # Other events and totals over the same changes: the kept anchors, with
  # the caller's events and totals (against a fresh preparation of them).
  other <- utils::modifyList(ev, list(step_events = c(2, 1, 1),
                                      class_totals = c(1, 1, 1, 1)))
  kept <- qn_evaluate(other, a, loglik = TRUE)
  qn_forget_preparations()
  expect_identical(kept, qn_evaluate(other, a, loglik = TRUE))
  expect_false(identical(kept, fresh))
  # More statistics than are kept: the oldest go, and every answer holds.
  for (k in 1:6) {
    grown <- utils::modifyList(ev, list(class_values = ev$class_values + k))
    grown$changes <- c(grown$changes, rep(c(-4L, 4L), k))
    grown$change_start[4] <- length(grown$changes)
    v <- qn_fit(grown)
    qn_forget_preparations()
    expect_identical(qn_fit(grown), v)
    qn_fit(ev)
  }
  expect_identical(qn_evaluate(ev, a, loglik = TRUE), fresh)
})

test_that("ingestion refuses ids and times it cannot read", {
  cases <- list(
    list(args = list(1:2, c("a", "b"), 1:2),
         message = "from and to must both be numbers or both be strings"),
    list(args = list(1:2, 2:1, c(1, NaN)), message = "time must not contain NA or NaN"),
    list(args = list(1:2, 2:1, c("1", "2")), message = "time must be numbers"),
    list(args = list(1:2, 2:1, 1), message = "from, to and time must have the same length"))
  for (case in cases) {
    err <- tryCatch(do.call(qn_ingest, case$args), error = identity)
    expect_s3_class(err, "std::invalid_argument")
    expect_identical(conditionMessage(err), case$message)
  }
})

test_that("simulation follows R's seed and refuses weights it cannot draw from", {
  set.seed(1); a <- qn_simulate(50, 1, 2L, 3, 1)
  set.seed(1); b <- qn_simulate(50, 1, 2L, 3, 1)
  expect_identical(a, b)
  expect_identical(lengths(a), c(from = 102L, to = 102L, time = 102L))
  err <- tryCatch(qn_simulate(50, 400, 1L, 2, 1), error = identity)
  expect_identical(conditionMessage(err),
                   "alpha and offset give attachment weights outside double precision")
  expect_true(qn_available_memory() > 0)
})

test_that("a penalised step taken to convergence maximises its surrogate", {
  k <- c(1, 2, 3, 5, 8, 13)
  x <- log(k)
  z <- c(9, 6, 0, 3, 2, 1)
  e <- c(4, 3, 2, 1.5, 0.6, 0.2)
  lambda <- 0.7
  # The penalty from its definition: squared second divided differences.
  penalty <- function(phi) sum((diff(diff(phi) / diff(x)) / (x[-(1:2)] - x[1:4]))^2)
  g <- function(phi) sum(z * phi - e * exp(phi)) - lambda * penalty(phi)
  r <- qn_penalised_step(k, lambda, z, e, numeric(6), max_steps = 100)
  expect_true(r$solved)
  o <- optim(r$phi, g, method = "BFGS", control = list(fnscale = -1, reltol = 1e-16))
  expect_lt(o$value - g(r$phi), 1e-10)
  expect_equal(r$phi, o$par, tolerance = 1e-6)
  # One step already raises the surrogate.
  expect_gt(g(qn_penalised_step(k, lambda, z, e, numeric(6))$phi), g(numeric(6)))
  err <- tryCatch(qn_penalised_step(k, 0, z, e, numeric(6)), error = identity)
  expect_identical(conditionMessage(err), "lambda must be positive and finite")
  err <- tryCatch(qn_penalised_step(k, 1, z, -e, numeric(6)), error = identity)
  expect_identical(conditionMessage(err), "z and e must be finite and not negative, phi finite")
})

test_that("the fitness workspace refuses what it cannot use", {
  # Two nodes: node 1 from step 1 in class 1, node 2 from step 2 in class 2.
  w <- qn_fitness_workspace(c(1L, 2L), c(1L, 2L), c(0, 1, 2), c(1, 1), 2, 2)
  r <- qn_fitness_pass(w, c(1, 3), c(1, 1))
  expect_equal(r$log_normaliser, log(1) + log(4), tolerance = 1e-15)
  expect_equal(r$node_exposure, c(1 + 1 / 4, 3 / 4), tolerance = 1e-15)
  expect_equal(r$class_exposure, c(1 + 1 / 4, 1 / 4), tolerance = 1e-15)
  # A point from the log fitness, and the update from the exposures: the
  # pass at the fitness with the objective's sums.
  z <- c(3, 1)
  q <- qn_fitness_point(w, c(1, 3), u = log(c(2, 0.5)), node_events = z)
  expect_identical(q$fitness, c(2, 0.5))
  expect_equal(c(q$sum_u, q$sum_fitness, q$sum_zu), c(0, 2.5, 3 * log(2) - log(2)),
               tolerance = 1e-15)
  expect_identical(q$class_exposure, qn_fitness_pass(w, c(1, 3), c(2, 0.5))$class_exposure)
  X <- c(0.5, 2)
  up <- qn_fitness_point(w, c(1, 3), exposure = X, node_events = z, shape = 2)
  eta <- (z + 2) / (X + 2)
  expect_equal(up$fitness, eta * 2 / sum(eta), tolerance = 1e-15)
  expect_equal(up$u, log(up$fitness), tolerance = 1e-15)
  expect_false(qn_fitness_point(w, c(1, 3), u = c(800, 0), node_events = z)$finite)
  file <- tempfile(fileext = ".rds")
  saveRDS(w, file)
  stale <- readRDS(file)
  unlink(file)
  cases <- list(
    list(quote(qn_fitness_pass(w, c(1, 3, 1), c(1, 1))),
         "attachment and fitness must have one value per class (2) and per node (2)"),
    list(quote(qn_fitness_pass(w, c(1, -1), c(1, 1))),
         "attachment must hold finite values of at least 0"),
    list(quote(qn_fitness_pass(list(), c(1, 3), c(1, 1))),
         "workspace must come from qn_fitness_workspace()"),
    list(quote(qn_fitness_pass(stale, c(1, 3), c(1, 1))),
         "the workspace is empty (it was saved and read back): make it again"),
    list(quote(qn_fitness_point(w, c(1, 3), exposure = c(1, 1), node_events = c(1, 1))),
         "shape must be positive and finite"),
    list(quote(qn_fitness_point(w, c(1, 3), u = 1, node_events = c(1, 1))),
         "give u or exposure: a double vector with one value per node (2)"),
    list(quote(qn_fitness_workspace(c(1L, 3L), c(1L, 2L), c(0, 1, 2), c(1, 1), 2, 2)),
         "node_changes must hold node numbers from 1 to 2"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_identical(conditionMessage(err), case[[2]])
  }
})

test_that("the windows' parts refuse statistics they cannot split", {
  ing <- qn_ingest(c(2, 3, 4, 4), c(1, 1, 1, 3), c(0, 1, 2, 2))
  ev <- list(changes = ing$changes, change_start = ing$change_start,
             step_events = ing$step_events, class_values = ing$degrees + 1,
             class_totals = ing$class_totals)
  n <- ing$nodes
  ok <- qn_window_parts(ev, n$changes, n$classes, n$change_start, length(n$first), ing$degrees,
                        c(0, 1))
  by_window <- rep(1:2, diff(ok$total_start))
  expect_identical(as.numeric(tapply(ok$total_count, by_window, sum)), ing$step_events)
  expect_error(qn_window_parts(ev, n$changes, n$classes, n$change_start, length(n$first),
                               ing$degrees, 1),
               "the first window must start at the first step")
  expect_error(qn_window_parts(ev, n$changes, n$classes, n$change_start, length(n$first),
                               ing$degrees[-1], 0),
               "the node changes, their offsets and the degrees do not match the statistics")
  # Degrees that do not climb with the moves.
  expect_error(qn_window_parts(ev, n$changes, n$classes, n$change_start, length(n$first),
                               rev(ing$degrees), c(0, 1)),
               "the nodes' class changes do not follow the classes' degrees")
})

test_that("row quantiles are quantile()'s of type 7 with na.rm, bit for bit", {
  set.seed(3)
  x <- matrix(rpois(40000, 4), 200, 200)
  storage.mode(x) <- "double"
  x[5, ] <- rnorm(200)
  x[6, ] <- 7
  x[7, 1:50] <- NA
  x[8, ] <- NaN
  x[9, c(3, 9)] <- c(-Inf, Inf)
  x[10, 1:199] <- -Inf
  p <- c(0, 0.025, 0.3, 0.5, 0.975, 1)
  r <- t(apply(x, 1, function(v) if (all(is.na(v))) rep(NaN, length(p)) else
    quantile(v, probs = p, names = FALSE, na.rm = TRUE)))
  expect_identical(qn_row_quantiles(x, p), r)
  expect_identical(qn_row_quantiles(x[, 1, drop = FALSE], 0.3), x[, 1, drop = FALSE])
  cases <- list(list(list(1:4, 0.5), "x must be a double matrix"),
                list(list(x, 1.5), "probs must be in [0, 1]"),
                list(list(x, NA_real_), "probs must be in [0, 1]"))
  for (case in cases)
    expect_error(do.call(qn_row_quantiles, case[[1]]), case[[2]], fixed = TRUE,
                 class = "std::invalid_argument")
})
