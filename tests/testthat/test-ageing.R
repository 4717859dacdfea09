# estimate_alpha(d, ageing = ): attachment by degree and a clock, against
# the likelihood computed from the edges alone (helper-ageing.R) and a
# general optimiser.

test_that("the fit maximises the likelihood computed from the edges, for both clocks", {
  set.seed(5)
  e <- simulate_ageing_r(60, 2, 1, function(a) exp(-a / 15))
  d <- attachment_data(e)
  for (clock in c("age", "recency")) {
    f <- estimate_alpha(d, ageing = clock, age_breaks = c(3, 10, 25))
    expect_s3_class(f, "quorvel_ageing")
    expect_identical(f$breaks, c(3, 10, 25))
    # The engine's l at its estimate, against the edges' (rounding only).
    direct <- ageing_loglik_r(e, f$alpha, f$theta, f$breaks, clock)
    expect_equal(f$loglik, direct, tolerance = 1e-12)
    o <- stats::optim(coef(f) + 0.2, function(p) -ageing_loglik_r(e, p[1], p[-1], f$breaks, clock),
                      method = "BFGS", control = list(reltol = 1e-15, maxit = 500))
    expect_lte(-o$value, f$loglik + 1e-8)
    expect_equal(unname(o$par), unname(coef(f)), tolerance = 1e-4)
    # The variance from the information, against a numerical Hessian.
    h <- stats::optimHess(coef(f), function(p) ageing_loglik_r(e, p[1], p[-1], f$breaks, clock))
    expect_equal(unname(solve(-h)), unname(vcov(f)), tolerance = 1e-5)
    expect_equal(f$variance, vcov(f)[1, 1])
  }
})

test_that("the power law of the clock maximises the edges' likelihood at one exponent", {
  set.seed(5)
  e <- simulate_ageing_r(60, 2, 1, function(a) (a + 1)^-0.8)
  d <- attachment_data(e)
  for (clock in c("age", "recency")) {
    f <- estimate_alpha(d, ageing = clock, age_breaks = c(3, 10, 25), age_lambda = Inf)
    expect_identical(names(coef(f)), c("alpha", "beta"))
    # ln g of bin b is -beta ln(c_b / c_1), c_b the bins' geometric middles.
    x <- log(f$middles / f$middles[1])[-1]
    expect_equal(f$theta, -f$beta * x)
    l <- function(p) ageing_loglik_r(e, p[1], -p[2] * x, f$breaks, clock)
    expect_equal(f$loglik, l(coef(f)), tolerance = 1e-12)
    o <- stats::optim(coef(f) + 0.2, function(p) -l(p), method = "BFGS",
                      control = list(reltol = 1e-15, maxit = 500))
    expect_lte(-o$value, f$loglik + 1e-8)
    expect_equal(unname(o$par), unname(coef(f)), tolerance = 1e-4)
    expect_equal(unname(solve(-stats::optimHess(coef(f), l))), unname(vcov(f)),
                 tolerance = 1e-5)
    # No ageing is beta = 0: the test on one degree of freedom.
    expect_identical(quorvel:::ageing_lr(f)$df, 1L)
    expect_equal(ageing(f)$std.error[-1], exp(f$theta) * abs(x) * sqrt(vcov(f)[2, 2]))
  }
})

# lambda P(theta), P the squared second divided differences of ln g against
# the log of the bins' middles, ln g = 0 in the first bin.
ageing_penalty_r <- function(theta, middles, lambda) {
  x <- log(middles)
  y <- c(0, theta)
  slope <- diff(y) / diff(x)
  lambda * sum((diff(slope) / (x[-(1:2)] - x[seq_len(length(x) - 2)]))^2)
}

test_that("a penalised fit maximises the edges' likelihood less the penalty", {
  set.seed(5)
  e <- simulate_ageing_r(80, 2, 1, function(a) (a + 1)^-0.7)
  d <- attachment_data(e)
  breaks <- c(2, 5, 12, 30)
  for (clock in c("age", "recency")) {
    f <- estimate_alpha(d, ageing = clock, age_breaks = breaks, age_lambda = 0.3)
    l <- function(p) ageing_loglik_r(e, p[1], p[-1], breaks, clock)
    pl <- function(p) l(p) - ageing_penalty_r(p[-1], f$middles, 0.3)
    expect_equal(f$loglik, l(coef(f)), tolerance = 1e-12)
    expect_equal(f$penalty, ageing_penalty_r(f$theta, f$middles, 0.3), tolerance = 1e-10)
    o <- stats::optim(coef(f) + 0.2, function(p) -pl(p), method = "BFGS",
                      control = list(reltol = 1e-15, maxit = 1000))
    expect_lte(-o$value, f$loglik - f$penalty + 1e-8)
    expect_equal(unname(o$par), unname(coef(f)), tolerance = 1e-4)
    # vcov: the inverse penalised information; edf: trace(vcov I).
    v <- solve(-stats::optimHess(coef(f), pl))
    expect_equal(unname(v), unname(vcov(f)), tolerance = 1e-5)
    info <- -stats::optimHess(coef(f), l)
    expect_equal(f$edf, sum(diag(v %*% info)), tolerance = 1e-5)
    expect_gt(f$edf, 2)
    expect_lt(f$edf, length(breaks) + 2)
    expect_identical(attr(logLik(f), "df"), f$edf)
    expect_true(is.na(glance(f)$p.value))
  }
  err <- expect_error(estimate_alpha(d, ageing = TRUE, age_lambda = -1),
                      class = "quorvel_input_error")
  expect_identical(conditionMessage(err), paste(
    "age_lambda must be NULL (chosen by held-out likelihood) or one number from 0 (free bins)",
    "to Inf (a power law of the clock), not -1"))
})

test_that("the penalty chosen by held-out likelihood is the best candidate, refitted", {
  set.seed(9)
  e <- simulate_ageing_r(150, 2, 1, function(a) (a + 1)^-0.7)
  d <- attachment_data(e)
  breaks <- c(2, 5, 12, 30, 60)
  f <- estimate_alpha(d, ageing = TRUE, age_breaks = breaks, age_lambda = NULL)
  grid <- f$lambda_grid
  expect_identical(nrow(grid), 11L)
  expect_identical(grid$lambda[c(1, 11)], c(Inf, 0))
  expect_equal(grid$lambda[3:10] / grid$lambda[2:9], rep(0.1, 8))
  best <- which.max(grid$heldout_loglik)
  expect_identical(f$lambda, grid$lambda[best])
  fixed <- estimate_alpha(d, ageing = TRUE, age_breaks = breaks, age_lambda = f$lambda)
  expect_equal(coef(f), coef(fixed), tolerance = 1e-8)
  # A candidate's score: fitted on the edges before the cut, with the full
  # data's bins and middles, and scored on the rest.
  cut <- d$times[d$holdout$steps + 1]
  first <- e[e$time < cut, ]
  lam <- grid$lambda[5]
  pl <- function(p) ageing_loglik_r(first, p[1], p[-1], breaks) -
    ageing_penalty_r(p[-1], f$middles, lam)
  o <- stats::optim(coef(fixed), function(p) -pl(p), method = "BFGS",
                    control = list(reltol = 1e-15, maxit = 2000))
  expect_equal(grid$heldout_loglik[5],
               ageing_loglik_r(e, o$par[1], o$par[-1], breaks, from = cut), tolerance = 1e-6)
  # The comparison with no ageing comes with the choice.
  f0 <- estimate_alpha(attachment_data(first))
  expect_equal(unname(f$heldout), c(grid$heldout_loglik[best],
                                    ageing_loglik_r(e, f0$alpha, rep(0, 5), breaks, from = cut)),
               tolerance = 1e-9)
  expect_identical(summary(f)$heldout, f$heldout)
  expect_match(paste(capture.output(print(f)), collapse = " "),
               "chosen by held-out likelihood", fixed = TRUE)
})

test_that("the held-out comparison fits the first steps and scores the rest", {
  set.seed(6)
  e <- simulate_ageing_r(150, 2, 1, function(a) exp(-a / 30))
  d <- attachment_data(e)
  for (clock in c("age", "recency")) {
    f <- summary(estimate_alpha(d, ageing = clock, age_breaks = c(4, 15, 40)))
    cut <- d$times[d$holdout$steps + 1]
    # The fits on the first steps are those of the edges before the cut.
    first <- attachment_data(e[e$time < cut, ])
    fa <- estimate_alpha(first, ageing = clock, age_breaks = f$breaks)
    f0 <- estimate_alpha(first)
    expect_equal(unname(f$heldout[1]),
                 ageing_loglik_r(e, fa$alpha, fa$theta, f$breaks, clock, from = cut),
                 tolerance = 1e-9)
    expect_equal(unname(f$heldout[2]),
                 ageing_loglik_r(e, f0$alpha, c(0, 0, 0), f$breaks, clock, from = cut),
                 tolerance = 1e-9)
    expect_match(paste(capture.output(print(f)), collapse = " "),
                 "held-out events of the last steps", fixed = TRUE)
  }
})

test_that("anova() tests nested fits with and without ageing in order of their parameters", {
  set.seed(5)
  e <- simulate_ageing_r(80, 2, 1, function(a) (a + 1)^-0.7)
  d <- attachment_data(e)
  breaks <- c(2, 5, 12, 30)
  plain <- estimate_alpha(d)
  free <- estimate_alpha(d, ageing = TRUE, age_breaks = breaks)
  power <- estimate_alpha(d, ageing = TRUE, age_breaks = breaks, age_lambda = Inf)
  pen <- estimate_alpha(d, ageing = TRUE, age_breaks = breaks, age_lambda = 1)
  a <- anova(free, plain, power)
  expect_s3_class(a, "anova")
  expect_identical(rownames(a), c("no ageing", "age, 5 bins, power law", "age, 5 bins, free"))
  expect_identical(a$df, c(1, 2, 5))
  l <- c(as.numeric(logLik(plain)), power$loglik, free$loglik)
  expect_equal(a$LR[-1], 2 * diff(l))
  expect_equal(a$p.value[-1], stats::pchisq(2 * diff(l), c(1, 3), lower.tail = FALSE))
  expect_identical(anova(plain, free)$p.value[2], quorvel:::ageing_lr(free)$p.value)
  # A penalised fit, or fits on other bins, are not tested.
  b <- anova(power, estimate_alpha(d, ageing = TRUE, age_breaks = c(3, 9)))
  expect_identical(b$df, c(2, 3))
  expect_true(is.na(b$p.value[2]))
  b <- anova(plain, pen)
  expect_identical(rownames(b)[2], "age, 5 bins, lambda = 1")
  expect_identical(b$df[2], pen$edf)
  expect_true(is.na(b$p.value[2]))
  expect_input_errors(list(
    list(quote(anova(free)), paste(
      "anova() of fits with ageing compares two or more fits of one network from",
      "estimate_alpha(d) and estimate_alpha(d, ageing = ):",
      "anova(estimate_alpha(d), estimate_alpha(d, ageing = TRUE))")),
    list(quote(anova(free, estimate_alpha(attachment_data(e, offset = 2), ageing = TRUE))),
         "the fits must be of the same network and offset")))
})

test_that("the offset estimated with ageing maximises the edges' likelihood over k0 too", {
  set.seed(5)
  e <- simulate_ageing_r(80, 2, 1, function(a) exp(-a / 15))
  d <- attachment_data(e)
  breaks <- c(3, 10, 25)
  f <- estimate_alpha(d, ageing = TRUE, offset = "estimate", age_breaks = breaks)
  expect_true(f$offset_estimated)
  expect_identical(f$data$offset, f$offset)
  # x = ln(k0 + m), m = 0 here (in-degree 0 is a class).
  l <- function(p) ageing_loglik_r(e, p[1], p[2:4], breaks, offset = exp(p[5]))
  est <- c(coef(f), log(f$offset))
  expect_equal(f$loglik, l(est), tolerance = 1e-10)
  o <- stats::optim(est + 0.05, function(p) -l(p), method = "BFGS",
                    control = list(reltol = 1e-15, maxit = 2000))
  expect_lte(-o$value, f$loglik + 1e-6)
  expect_equal(unname(o$par), unname(est), tolerance = 1e-3)
  # alpha's variance allows for the offset: the inverse Hessian in (alpha,
  # theta, x), against the engine's (x's row by differences).
  v <- solve(-stats::optimHess(est, l))
  expect_equal(f$variance, v[1, 1], tolerance = 1e-3)
  expect_equal(f$offset_se, f$offset * sqrt(v[5, 5]), tolerance = 1e-3)
  expect_gt(f$variance, estimate_alpha(d, ageing = TRUE, offset = f$offset,
                                       age_breaks = breaks)$variance)
  expect_output(print(f), "allowing for g and the offset", fixed = TRUE)
  # A search point at a very large offset once left alpha where every later
  # point's information failed, and the search settled at the second point
  # it tried, below the fit without ageing (which g = 1 nests).
  set.seed(1)
  d <- attachment_data(simulate_attachment(3000, alpha = 1, edges_per_step = 4))
  a <- estimate_alpha(d, ageing = TRUE, offset = "estimate")
  expect_gte(a$loglik, as.numeric(logLik(a$without)))
  expect_lt(abs(a$offset - a$without$offset), 0.3)
})

test_that("births given set the age clock", {
  set.seed(8)
  e <- simulate_ageing_r(40, 2, 1, function(a) exp(-a / 10))
  births <- stats::setNames(c(-20, -5, seq(0, 39) - 0.5), seq_len(42))
  d <- attachment_data(e, births = data.frame(id = seq_len(42), time = births))
  expect_identical(d$node_births[match(1:42, d$node_ids)], unname(births))
  f <- estimate_alpha(d, ageing = TRUE, age_breaks = c(4, 12))
  expect_equal(f$loglik, ageing_loglik_r(e, f$alpha, f$theta, f$breaks, births = births),
               tolerance = 1e-12)
  # A named vector is read as the data frame; nodes it leaves out are born
  # when first seen.
  d2 <- attachment_data(e, births = births[1:2])
  first <- tapply(c(e$time, e$time), c(e$from, e$to), min)
  expect_identical(d2$node_births[match(3:42, d2$node_ids)], as.vector(first[as.character(3:42)]))
  expect_identical(d2$node_births[match(1:2, d2$node_ids)], c(-20, -5))
})

test_that("default bins are even in the log of the clock, none without events", {
  set.seed(21)
  d <- attachment_data(simulate_ageing_r(400, 2, 1, function(a) exp(-a / 50)))
  f <- estimate_alpha(d, ageing = TRUE, age_bins = 12)
  tab <- ageing(f)
  expect_true(all(tab$events > 0))
  expect_identical(sum(tab$events), sum(d$step_events))
  # Each break is a point of one grid: constant ratios between the grid's
  # points, so every log-ratio of breaks is a whole multiple of one step.
  steps <- diff(log(f$breaks)) / min(diff(log(f$breaks)))
  expect_equal(steps, round(steps), tolerance = 1e-9)
  expect_identical(tab$value[1], 1)
  expect_true(is.na(tab$std.error[1]))
  expect_identical(names(tab), c("age_from", "age_to", "value", "std.error", "conf.low",
                                 "conf.high", "events"))
  expect_equal(tab$conf.low[-1], unname(exp(f$theta - stats::qnorm(0.975) * sqrt(diag(vcov(f))[-1]))))
  expect_identical(names(coef(f))[1], "alpha")
  expect_identical(attr(logLik(f), "df"), length(f$breaks) + 1L)
  out <- paste(capture.output(print(f)), collapse = "\n")
  expect_match(out, "likelihood ratio, ageing against none: ", fixed = TRUE)
  expect_match(out, "allowing for g); without ageing", fixed = TRUE)
})

test_that("ageing is recovered, and its absence left alone", {
  set.seed(21)
  aged <- attachment_data(simulate_ageing_r(1500, 3, 1, function(a) exp(-a / 200)))
  f <- estimate_alpha(aged, ageing = TRUE)
  expect_lt(abs(f$alpha - 1), 3 * sqrt(f$variance))
  expect_gt(abs(f$without$alpha - 1), 20 * sqrt(f$without$variance))
  g <- ageing(f)
  # exp(-age / 200) at the bins' geometric middles, relative to the first.
  late <- g$age_from > 50 & is.finite(g$age_to)
  mid <- sqrt(g$age_from[late] * g$age_to[late])
  expect_true(all(g$conf.low[late] < exp(-mid / 200) * 3 & g$conf.high[late] > exp(-mid / 200) / 3))
  expect_lt(quorvel:::ageing_lr(f)$p.value, 1e-10)

  set.seed(22)
  flat <- attachment_data(simulate_ageing_r(1500, 3, 1, function(a) rep(1, length(a))))
  f0 <- estimate_alpha(flat, ageing = TRUE)
  expect_lt(abs(f0$alpha - f0$without$alpha), 2 * sqrt(f0$variance))
  expect_gt(quorvel:::ageing_lr(f0)$p.value, 0.05)
})

test_that("ageing's inputs are checked", {
  set.seed(5)
  e <- simulate_ageing_r(60, 2, 1, function(a) exp(-a / 15))
  d <- attachment_data(e)
  cases <- list(
    list(quote(estimate_alpha(d, ageing = "yes")),
         "ageing must be TRUE, FALSE, \"age\" or \"recency\", not yes"),
    list(quote(estimate_alpha(d, ageing = TRUE, age_bins = 0)),
         "age_bins must be a whole number from 1 to 64, not 0"),
    list(quote(estimate_alpha(d, ageing = TRUE, age_breaks = c(5, 3))),
         paste("age_breaks must be increasing positive numbers (at most 63): the starts of the",
               "bins after the first, in the units of the times")),
    list(quote(estimate_alpha(d, ageing = TRUE, age_breaks = c(3, 10, 1000))),
         paste("the clock's bin [1000, Inf) holds no events, so its value would be 0: give",
               "other breaks or age_lambda > 0")),
    list(quote(estimate_alpha(d, ageing = TRUE, offset = "estimate", windows = 2)),
         paste("with the offset estimated, ageing takes no windows and a given age_lambda",
               "(0 for free bins, the default)")),
    list(quote(estimate_alpha(attachment_data(e, classes = 3), ageing = TRUE)),
         paste("ageing needs one class per in-degree, whose changes count each node's events:",
               "make the data without classes =")),
    list(quote(estimate_alpha(c(2, 3), matrix(1, 2, 2), c(2, 3), c(1, 2), ageing = TRUE)),
         paste("ageing needs the result of attachment_data(), whose node histories give each",
               "node's clock: estimate_alpha(d, ageing = TRUE)")))
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "quorvel_input_error")
    expect_identical(conditionMessage(err), case[[2]])
  }
  # Births edited after the fact are refused by the node checksum.
  bad <- d
  bad$node_births[3] <- bad$node_births[3] - 1
  expect_error(estimate_alpha(bad, ageing = TRUE), "the node data do not match the checksum",
               class = "quorvel_input_error")
})

test_that("births are checked", {
  e <- data.frame(from = c(2, 3, 3), to = c(1, 1, 2), time = c(1, 2, 3))
  cases <- list(
    list(list(births = list(1, 2)), paste("births must be a data frame of node ids and times",
                                          "(columns id and time), or times named by node id")),
    list(list(births = c(`1` = NA_real_)), "births must not hold NA or infinite ids or times"),
    list(list(births = c(`9` = 0, `8` = 0)),
         "births names 2 ids that are not a node of the edges, for example 9"),
    list(list(births = data.frame(id = c(1, 1), time = c(0, 0))),
         "births gives node 1 more than one birth"),
    list(list(births = c(`3` = 2.5)), paste("births must not be later than a node's first edge:",
                                           "node 3 is born at 2.5 and first seen at 2")),
    list(list(births = c(`1` = as.Date("2020-01-01"))),
         "births must be times of the kind the edges' times are (numbers), not dates"))
  for (case in cases) {
    err <- expect_error(do.call(attachment_data, c(list(e), case[[1]])),
                        class = "quorvel_input_error")
    expect_identical(conditionMessage(err), case[[2]])
  }
})

test_that("the simulator's draws follow degree times g of the clock", {
  # Three initial nodes (in-degrees 1, 1, 0, all born at 0), one edge a
  # step.  At step 2 node 4 (age 1) weighs g(1) and nodes 1-3 (age 2) g(2)
  # times in-degree + 1, whose total over them is 6 whatever step 1 drew.
  g <- function(a) c(1, 5, 0.2)[a + 1]
  draws <- function(clock) vapply(seq_len(2000), function(i)
    simulate_attachment(2, alpha = 1, initial = 3, ageing = g, clock = clock)$to[4], 0)
  set.seed(31)
  p_age <- 5 / (5 + 0.2 * 6)
  expect_lt(abs(mean(draws("age") == 4) - p_age), 4 * sqrt(p_age * (1 - p_age) / 2000))
  # Recency: the node step 1 drew (in-degree d + 1 now) weighs g(1) too.
  d <- c(1, 1, 0)
  p_step1 <- (d + 1) / sum(d + 1)
  p_rec <- sum(p_step1 * vapply(1:3, function(j)
    5 / (5 + 5 * (d[j] + 2) + 0.2 * sum(d[-j] + 1)), 0))
  expect_lt(abs(mean(draws("recency") == 4) - p_rec), 4 * sqrt(p_rec * (1 - p_rec) / 2000))
})

test_that("the simulator's ageing composes with attachment, fitness and undirected growth", {
  # As above: three initial nodes, one edge a step, g(1) = 5 and g(2) = 0.2;
  # the chance that step 2 draws node 4, summed over step 1's draws j of
  # nodes 1-3 (all of age 1 then, so drawn by weight alone).
  g <- function(a) c(1, 5, 0.2)[a + 1]
  chance <- function(w1, total2, w4) sum(w1 / sum(w1) * w4 / (w4 + 0.2 * total2))
  cases <- list(
    # A(d) = 1, 3, 7 at in-degrees 0, 1, 2; in-degrees (1, 1, 0) before step 1.
    list(args = list(attachment = function(d) c(1, 3, 7, 15)[d + 1]),
         p = chance(c(3, 3, 1), c(11, 11, 9), 5)),
    # Fitness 1, 2, 1, 4 (and 1 for node 5) times in-degree + 1.
    list(args = list(alpha = 1, fitness = c(1, 2, 1, 4, 1)),
         p = chance(c(2, 4, 1), c(8, 9, 8), 20)),
    # Undirected: degrees (1, 2, 1), node 4 joins at degree 1; the total of
    # nodes 1-3 is 8 after any draw.
    list(args = list(alpha = 1, directed = FALSE), p = chance(c(2, 3, 2), c(8, 8, 8), 10)))
  set.seed(32)
  for (case in cases) {
    args <- c(list(2, initial = 3, ageing = g), case$args)
    hit <- vapply(seq_len(2000), function(i) do.call(simulate_attachment, args)$to[4] == 4,
                  logical(1))
    expect_lt(abs(mean(hit) - case$p), 4 * sqrt(case$p * (1 - case$p) / 2000))
  }
  net <- simulate_attachment(50, alpha = 1, directed = FALSE, ageing = function(a) 1 / (a + 1))
  expect_false(attr(net, "directed"))
  expect_false(attr(net$to, "directed"))
})

test_that("networks simulated with ageing give back alpha and the shape of g", {
  set.seed(4)
  cases <- list(list(function(a) exp(-a / 200), "age"), list(function(a) 1 / (a + 1), "age"),
                list(function(a) exp(-a / 100), "recency"))
  for (case in cases) {
    net <- simulate_attachment(3000, alpha = 1, edges_per_step = 4, ageing = case[[1]],
                               clock = case[[2]])
    expect_identical(attr(net, "clock"), case[[2]])
    f <- estimate_alpha(attachment_data(net), ageing = case[[2]])
    expect_lt(abs(f$alpha - 1), 3 * sqrt(f$variance))
    # g relative to the first bin, against the truth at the bins' middles
    # relative to the first's, within four standard errors of ln g.
    tab <- ageing(f)[-1, ]
    tab <- tab[is.finite(tab$age_to) & tab$events >= 50, ]
    first <- ageing(f)[1, ]
    truth <- case[[1]](sqrt(tab$age_from * tab$age_to)) /
      case[[1]](sqrt(max(first$age_from, 0.5) * first$age_to))
    z <- (log(tab$value) - log(truth)) / (tab$std.error / tab$value)
    expect_true(all(abs(z) < 4))
  }
})

test_that("a bin whose events all fall at steps it holds alone is merged or refused", {
  # Here the newest node (age 1, the first default bin) is chosen only at
  # the first step, when every node has age 1: its value against the other
  # bins' is not identified, and the likelihood grows as it falls.
  set.seed(228)
  d <- attachment_data(simulate_attachment(2000, alpha = 1, edges_per_step = 4,
                                           ageing = function(a) rep(1, length(a))))
  f <- estimate_alpha(d, ageing = TRUE)
  expect_true(f$converged)
  expect_gt(f$breaks[1], 1.5)
  err <- expect_error(estimate_alpha(d, ageing = TRUE, age_breaks = c(1.5, 10)),
                      class = "quorvel_input_error")
  expect_identical(conditionMessage(err), paste(
    "the clock's bin [0, 1.5) holds no events at steps where other bins hold candidates, so its",
    "value is not identified: give other breaks"))
})

test_that("ageing's simulation inputs are checked", {
  cases <- list(
    list(list(ageing = 3), "ageing must be a vectorised function of the clock (in steps)"),
    list(list(ageing = function(a) a), "ageing must return positive finite values (clock 0 gives 0)"),
    list(list(ageing = function(a) 1), "ageing must return one value per clock reading (11 for 0:10)"),
    list(list(ageing = function(a) exp(-a), clock = "when"), "clock must be \"age\" or \"recency\""),
    list(list(ageing = function(a) exp(-a), alpha = rep(1, 10)),
         "ageing is simulated with a single alpha or attachment, not an exponent per step"))
  for (case in cases) {
    args <- utils::modifyList(list(10, alpha = 1), case[[1]])
    err <- expect_error(do.call(simulate_attachment, args), class = "quorvel_input_error")
    expect_identical(conditionMessage(err), case[[2]])
  }
})

test_that("tidy(), glance() and plot() of a fit with ageing", {
  set.seed(1)
  net <- simulate_attachment(600, alpha = 1, edges_per_step = 3,
                             ageing = function(age) exp(-age / 60))
  f <- estimate_alpha(attachment_data(net), ageing = TRUE, age_bins = 6)
  tab <- tidy(f, conf.int = TRUE)
  expect_identical(tab$term, names(coef(f)))
  expect_equal(tab$std.error, unname(sqrt(diag(vcov(f)))))
  expect_equal(tab$conf.low, unname(confint(f)[, 1]))
  gl <- glance(f)
  expect_equal(gl$statistic, 2 * (f$loglik - as.numeric(logLik(f$without))))
  expect_equal(gl$p.value, stats::pchisq(gl$statistic, length(f$breaks), lower.tail = FALSE))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(f))
  # g's points are drawn at the bins' middles on log axes: all finite.
  expect_true(all(is.finite(graphics::par("usr"))))
})
