# attachment_function(): the free attachment values (lambda = 0) against a general
# optimiser and the dense likelihood, the fixed point of the MM map, the
# observed information by finite differences, recovery on simulations, and
# its errors.

# The log-likelihood and the exposures from the dense matrix.
dense_af <- function(d) {
  n <- as.matrix(d)
  list(n = n,
       loglik = function(A) sum(d$class_totals[A > 0] * log(A[A > 0])) -
         sum(d$step_events * log(as.vector(n %*% A))),
       exposure = function(A) as.vector(crossprod(n, d$step_events / as.vector(n %*% A))))
}

# The Hessian of f at th by central differences of step h.
central_hessian <- function(f, th, h = 1e-4) {
  p <- length(th)
  H <- matrix(0, p, p)
  for (i in seq_len(p)) for (k in seq_len(p)) {
    e_i <- replace(numeric(p), i, h)
    e_k <- replace(numeric(p), k, h)
    H[i, k] <- (f(th + e_i + e_k) - f(th + e_i - e_k) - f(th - e_i + e_k) +
                  f(th - e_i - e_k)) / (4 * h^2)
  }
  H
}

small_data <- function(seed = 3, alpha = 1, steps = 300, classes = 8) {
  set.seed(seed)
  net <- simulate_attachment(steps, alpha = alpha, edges_per_step = 3)
  attachment_data(net, classes = classes)
}

test_that("the values maximise the likelihood: against optim on the log scale", {
  d <- small_data()
  af <- attachment_function(d, lambda = 0)
  expect_true(af$converged)
  dn <- dense_af(d)
  free <- which(d$class_totals > 0)
  ref <- free[1]
  expect_identical(af$reference, ref)
  expect_identical(af$values[ref], 1)
  negll <- function(th) {
    A <- numeric(length(d$class_totals))
    A[free] <- exp(c(0, th))
    -dn$loglik(A)
  }
  o <- optim(rep(0, length(free) - 1), negll, method = "BFGS",
             control = list(reltol = 1e-15, maxit = 5000))
  expect_equal(af$values[free[-1]], exp(o$par), tolerance = 1e-5)
  # The optimiser stops short of the maximum, never beyond it.
  expect_gte(af$loglik, -o$value - 1e-9 * abs(o$value))
  expect_equal(af$loglik, dn$loglik(af$values), tolerance = 1e-12)
  expect_equal(as.numeric(logLik(af)), af$loglik)
  expect_identical(attr(logLik(af), "df"), length(free) - 1L)
  expect_identical(attr(logLik(af), "nobs"), sum(d$step_events))
})

test_that("the values are a fixed point of the MM map and the errors are the full information's", {
  # Classes without events (the highest in-degrees of a short run) get 0.
  for (case in list(list(seed = 4, alpha = 0.5, classes = 10),
                    list(seed = 5, alpha = 1.3, classes = 6))) {
    d <- small_data(case$seed, case$alpha, 400, case$classes)
    af <- attachment_function(d, lambda = 0, tol = 1e-13)
    dn <- dense_af(d)
    free <- d$class_totals > 0
    A <- af$values
    expect_true(all(A[!free] == 0))
    expect_true(all(is.na(af$std_error[!free])))
    fixed <- d$class_totals[free] / dn$exposure(A)[free]
    expect_equal(A[free], fixed / fixed[1], tolerance = 1e-11)
    # The Hessian of the dense likelihood in theta = ln A by central
    # differences, the reference held at 1: se_j = A_j sqrt((-H)^-1_jj).
    idx <- setdiff(which(free), af$reference)
    l_at <- function(th) dn$loglik(replace(A, idx, exp(th)))
    H <- central_hessian(l_at, log(A[idx]))
    expect_equal(af$std_error[idx], A[idx] * sqrt(diag(solve(-H))), tolerance = 1e-4)
    expect_true(is.na(af$std_error[af$reference]))
  }
})

test_that("the power law is nested: the free values fit at least as well", {
  for (binned in list(NULL, 12)) {
    d <- small_data(6, 0.8, 500, binned)
    af <- suppressWarnings(attachment_function(d, lambda = 0))
    fit <- estimate_alpha(d)
    expect_gte(as.numeric(logLik(af)), as.numeric(logLik(fit)) - 1e-9)
    expect_identical(af$alpha, fit$alpha)
  }
})

test_that("simulated networks give back the power law they were drawn with", {
  for (alpha in c(0.5, 1)) {
    set.seed(20 + 10 * alpha)
    net <- simulate_attachment(20000, alpha = alpha, edges_per_step = 5)
    d <- attachment_data(net, classes = 60)
    af <- attachment_function(d, lambda = 0)
    expect_true(af$converged)
    # Bins of one in-degree each follow the power law exactly; wider bins
    # hold members of different rates.
    keep <- d$class_totals >= 50 & d$degrees == d$binning$classes$upper
    expect_gte(sum(keep), 5)
    law <- (d$class_values / d$class_values[af$reference])^alpha
    z <- (af$values - law) / af$std_error
    expect_lt(max(abs(z[keep]), na.rm = TRUE), 4.5)
    slope <- coef(lm(log(af$values[keep]) ~ log(d$class_values[keep]),
                     weights = d$class_totals[keep]))[[2]]
    expect_lt(abs(slope - alpha), 0.1)
  }
})

test_that("the values are the same at 1 thread and at many", {
  code <- c(
    "library(quorvel)",
    "set.seed(12)",
    "d <- attachment_data(simulate_attachment(30000, alpha = 1, edges_per_step = 4), classes = 30)",
    "af <- attachment_function(d, lambda = 0)",
    "pf <- attachment_function(d)",
    "dput(sprintf('%a', c(af$values, af$std_error, af$loglik, pf$values, pf$lambda_grid[[2]])))")
  expect_identical(run_in_subprocess(code, "OMP_NUM_THREADS=1"),
                   run_in_subprocess(code, "OMP_NUM_THREADS=8"))
})

test_that("an iteration cut short warns with the number of iterations", {
  d <- small_data()
  expect_warning(af <- attachment_function(d, lambda = 0, max_iter = 2),
                 "^the attachment function did not converge in 2 iterations",
                 class = "quorvel_fit_warning")
  expect_false(af$converged)
  expect_identical(af$iterations, 2L)
  # Classes that took every event of the steps where they had members have
  # no finite value: the iteration runs to its cap.
  hub <- attachment_data(c(2, 3, 4, 5, 6), c(1, 1, 2, 1, 1), c(0, 1, 2, 3, 4))
  expect_warning(attachment_function(hub, lambda = 0, max_iter = 50), "did not converge in 50",
                 class = "quorvel_fit_warning")
})

test_that("bad arguments and data without an attachment function are refused", {
  d <- small_data()
  no_events <- attachment_data(2:5, c(1, 1, 1, 1), rep(0, 4))
  one_class <- attachment_data(c(1, 2, 3), c(2, 1, 1), c(0, 0, 1))
  cases <- list(
    list(quote(attachment_function(list())), "d must be the result of attachment_data()"),
    list(quote(attachment_function(d, tol = -1)), "tol must be a single number of at least 0"),
    list(quote(attachment_function(d, max_iter = 2.5)),
         "max_iter must be a single whole number of at least 1"),
    list(quote(attachment_function(d, max_iter = Inf)),
         "max_iter must be a single whole number of at least 1"),
    list(quote(attachment_function(no_events)),
         "there are no events (step_events are all zero), so there is no attachment function to estimate"),
    list(quote(attachment_function(one_class)),
         "d has 1 class: the attachment function needs two classes or more to compare"))
  expect_input_errors(cases)
})

test_that("print and plot show the values", {
  d <- small_data()
  af <- attachment_function(d, lambda = 0)
  out <- capture.output(print(af))
  expect_match(out[1], "Nonparametric attachment function")
  expect_true(any(grepl("^converged in [0-9]+ iterations", out)))
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(af, main = "given"), af)
  expect_identical(coef(af)[[1]], 1)
})

test_that("free values that the data do not identify are NA, with a warning", {
  # A star: every event goes to the hub, whose classes each share their one
  # step only with the class of in-degree 0, which has no events.
  star <- attachment_data(2:8, rep(1, 7), 0:6)
  expect_warning(af <- attachment_function(star, lambda = 0),
                 "^the free values are not identified: no two classes with events share a step",
                 class = "quorvel_fit_warning")
  expect_true(all(is.na(af$values[star$class_totals > 0])))
  expect_true(all(is.na(af$std_error[star$class_totals > 0])))
})

test_that("a loose tol does not report a maximum that does not exist", {
  # The hub's classes took every event of their steps: their values grow
  # without bound, and each step's change shrinks like 1 / iteration.
  hub <- attachment_data(c(2, 3, 4, 5, 6), c(1, 1, 2, 1, 1), c(0, 1, 2, 3, 4))
  expect_warning(af <- attachment_function(hub, lambda = 0, tol = 0.01),
                 "steps fell below tol, but the likelihood still rises",
                 class = "quorvel_fit_warning")
  expect_false(af$converged)
  # Where the maximum exists, the same tol converges quietly.
  d <- small_data()
  expect_true(expect_silent(attachment_function(d, lambda = 0, tol = 0.01))$converged)
})

test_that("values too extreme for their information give NaN errors, not an engine error", {
  # Two nodes, one edge between them repeated: the receiving node's class
  # climbs from in-degree + 1e-8, the values span hundreds of decades and
  # the information's products overflow.
  per_step <- c(8, 14, 11, 5, 11, 8, 13, 6, 4, 8, 12)
  d <- attachment_data(rep(1, 100), rep(2, 100), rep(0:10, per_step), offset = 1e-8)
  af <- suppressWarnings(attachment_function(d, max_iter = 30))
  expect_true(af$lambda > 0 && is.finite(af$lambda))
  expect_true(all(is.na(af$std_error) | is.nan(af$std_error) | af$std_error >= 0))
})

test_that("penalised errors are the full penalised information's, the reference held", {
  d <- small_data(6, 1, 400, 12)
  lambda <- 0.5
  af <- attachment_function(d, lambda = lambda, tol = 1e-13)
  dn <- dense_af(d)
  x <- log(d$class_values)
  K <- length(x)
  # The penalty: squared second divided differences of theta against x.
  P <- function(th) sum(((th[3:K] - th[2:(K - 1)]) / (x[3:K] - x[2:(K - 1)]) -
                           (th[2:(K - 1)] - th[1:(K - 2)]) / (x[2:(K - 1)] - x[1:(K - 2)]))^2 /
                          (x[3:K] - x[1:(K - 2)])^2)
  A <- af$values
  idx <- setdiff(seq_len(K), af$reference)
  f <- function(th) {
    full <- log(A)
    full[idx] <- th
    dn$loglik(exp(full)) - lambda * P(full)
  }
  H <- central_hessian(f, log(A[idx]))
  expect_equal(af$std_error[idx], A[idx] * sqrt(diag(solve(-H))), tolerance = 1e-4)
  expect_true(is.na(af$std_error[af$reference]))
})
