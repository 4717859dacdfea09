# attachment_function(d, ageing = ): free attachment values and the clock's
# values together, against the likelihood computed from the edges alone
# (helper-ageing.R) and a general optimiser.

# lambda times the squared second divided differences of y against x.
roughness_r <- function(y, x, lambda) {
  slope <- diff(y) / diff(x)
  lambda * sum((diff(slope) / (x[-(1:2)] - x[seq_len(length(x) - 2)]))^2)
}

test_that("free and penalised values with ageing maximise the edges' (penalised) likelihood", {
  breaks <- c(3, 10, 25)
  # (seed, lambda, age_lambda): free values where the network gives them a
  # finite maximum, penalised ones where it does not.
  for (case in list(c(13, 0, 0), c(11, 0.5, 0), c(11, 0.5, 0.3))) {
    set.seed(case[1])
    e <- simulate_ageing_r(70, 2, 1, function(a) exp(-a / 20))
    d <- attachment_data(e)
    K <- length(d$degrees)
    pen <- case[-1]
    af <- attachment_function(d, lambda = pen[1], ageing = TRUE, age_breaks = breaks,
                              age_lambda = pen[2], tol = 1e-13)
    expect_s3_class(af, "quorvel_attachment_ageing")
    expect_true(af$converged)
    ref <- af$reference
    expect_identical(af$values[ref], 1)
    # The parameters: ln A of the classes solved for (all when penalised,
    # those with events when free; the others stay 0), less the reference.
    solved <- if (pen[1] > 0) seq_len(K) else which(d$class_totals > 0)
    free <- setdiff(solved, ref)
    values_of <- function(p) {
      a <- numeric(K)
      a[ref] <- 1
      a[free] <- exp(p[seq_along(free)])
      a
    }
    theta_of <- function(p) p[-seq_along(free)]
    # A by in-degree 0, 1, ..., for the edges' likelihood.
    by_degree <- function(a) replace(numeric(max(d$degrees) + 1), d$degrees + 1, a)
    objective <- function(p) {
      a <- values_of(p)
      th <- theta_of(p)
      ageing_loglik_r(e, 1, th, breaks, values = by_degree(a)) -
        (if (pen[1] > 0) roughness_r(log(a), log(d$class_values), pen[1]) else 0) -
        (if (pen[2] > 0) roughness_r(c(0, th), log(af$middles), pen[2]) else 0)
    }
    est <- c(log(af$values[free]), af$theta)
    expect_equal(af$loglik, ageing_loglik_r(e, 1, af$theta, breaks,
                                            values = by_degree(af$values)), tolerance = 1e-12)
    expect_equal(af$penalty, af$loglik - objective(est), tolerance = 1e-9)
    o <- stats::optim(est + 0.1, function(p) -objective(p), method = "BFGS",
                      control = list(reltol = 1e-15, maxit = 5000))
    expect_lte(-o$value, objective(est) + 1e-7)
    expect_equal(o$par, est, tolerance = 1e-4)
  }
})

test_that("with a power law and ageing, the values follow the power law and g the fit's", {
  set.seed(3)
  net <- simulate_attachment(3000, alpha = 1, edges_per_step = 4,
                             ageing = function(age) exp(-age / 200))
  d <- attachment_data(net)
  af <- attachment_function(d, lambda = 1, ageing = TRUE, age_bins = 10)
  fa <- estimate_alpha(d, ageing = TRUE, age_breaks = af$breaks)
  # g within its interval of the power law's fit at every bin.
  tab <- ageing(af)
  g <- exp(c(0, fa$theta))
  expect_true(all(abs(log(tab$value[-1]) - log(g[-1])) < 2 * af$theta_se))
  # A against k^alpha-hat where the classes hold 50 events or more.
  many <- d$class_totals >= 50
  ratio <- af$values[many] / (d$class_values[many] / d$class_values[af$reference])^fa$alpha
  expect_true(all(abs(log(ratio)) < 3 * af$std_error[many] + 0.05, na.rm = TRUE))
  expect_output(print(af), "Attachment function with ageing")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(af), af)
})

test_that("lambda chosen with ageing is the best held-out candidate, refitted on all steps", {
  set.seed(3)
  net <- simulate_attachment(1500, alpha = 1, edges_per_step = 4,
                             ageing = function(age) exp(-age / 100))
  d <- attachment_data(net)
  af <- attachment_function(d, ageing = TRUE, age_bins = 8)
  grid <- af$lambda_grid
  finite <- quorvel:::lambda_grid(d)
  expect_equal(grid$lambda, rev(finite[is.finite(finite)]))
  expect_identical(af$lambda, grid$lambda[which.max(grid$heldout_loglik)])
  fixed <- attachment_function(d, lambda = af$lambda, ageing = TRUE, age_breaks = af$breaks)
  expect_equal(af$values, fixed$values, tolerance = 1e-6)
  expect_equal(af$theta, fixed$theta, tolerance = 1e-6)
  expect_output(print(af), "chosen by held-out likelihood", fixed = TRUE)
})

test_that("attachment_function's ageing inputs are checked", {
  set.seed(11)
  e <- simulate_ageing_r(40, 2, 1, function(a) exp(-a / 20))
  d <- attachment_data(e)
  expect_input_errors(list(
    list(quote(attachment_function(d, lambda = Inf, ageing = TRUE)),
         "with ageing, lambda = Inf is the power law: use estimate_alpha(d, ageing = TRUE)"),
    list(quote(attachment_function(d, lambda = 1, ageing = TRUE, age_lambda = Inf)),
         "age_lambda must be one finite number of at least 0 here (0 for free bins)"),
    list(quote(attachment_function(d, lambda = 1, ageing = TRUE, windows = 2)),
         "ageing does not go together with windows or band = \"bootstrap\" yet"),
    list(quote(attachment_function(d, lambda = 1, ageing = "when")),
         "ageing must be TRUE, FALSE, \"age\" or \"recency\", not when"),
    list(quote(attachment_function(attachment_data(e, classes = 3), lambda = 1,
                                   ageing = TRUE)),
         paste("ageing needs one class per in-degree, whose changes count each node's events:",
               "make the data without classes ="))))
})
