# The fitness model with free attachment values: theta_j = ln A_j for every
# class under the roughness penalty of attachment_function(), so the
# objective is the power law's with alpha sum_j Z_j ln k_j replaced by
# sum_j Z_j theta_j - lambda P(theta):
#
#   sum_j Z_j theta_j + sum_i [(z_i + s) u_i - s eta_i] - sum_t m_t ln D_t - lambda P(theta).
#
# The penalty matters here even more than without fitness: a class that few
# nodes pass through can trade its value against their fitness along an
# almost flat ridge, and the penalty ties it to its neighbours.  P is zero on
# every power law, so the penalised values still leave the exponent to the
# data.
#
# The map is a block minorise-maximise step: the fitness update of the power
# law's fit at the current values (one pass gives the exposures X_i), then
# the penalised step of attachment_function() at the new fitness (a second
# pass gives the fitness-weighted exposures E_j = sum_t m_t W_j(t) / D_t,
# which is what that step reads in place of the class sizes' exposures).
# Each half raises the objective, so the map does; SQUAREM accelerates it
# on (theta, u).  The values are normalised to 1 at the first class with
# events (the likelihood leaves their scale free and P does not see it), the
# fitness to mean 1 as in the power law's fit.  With shape Inf only the
# values move and the fit is attachment_function(d, lambda)'s.
fitness_free_mm <- function(d, shape, lambda, max_iter, tol, call, theta, u = NULL) {
  Z <- d$class_totals
  z <- d$node_events
  N <- d$N
  K <- length(Z)
  x <- log(d$class_values)
  reference <- which(Z > 0)[1]
  passes <- 0L
  with_fitness <- is.finite(shape)
  # The point at log values theta with log fitness u, or (u = NULL) the
  # fitness update from the node exposures X of the last pass, as in the
  # power law's fit: its pass and objective (-Inf where the values or the
  # fitness are not finite).
  at <- function(theta, u = NULL, X = NULL) {
    theta <- theta - theta[reference]
    A <- exp(theta)
    if (!all(is.finite(A))) return(list(theta = theta, u = u, objective = -Inf))
    q <- engine_call(quorvelnet::qn_fitness_point(d$workspace, A, u, X, z, shape), call)
    if (!q$finite) return(list(theta = theta, u = q$u, objective = -Inf))
    passes <<- passes + 1L
    # A class without events may have a value of 0 (with fewer than three
    # classes the penalty does not hold it).
    loglik <- sum((Z * theta)[Z > 0]) + q$sum_zu - q$log_normaliser
    prior <- if (with_fitness) shape * (q$sum_u - q$sum_fitness) else 0
    penalty <- roughness(theta, x)
    list(theta = theta, u = q$u, eta = q$fitness, p = q, loglik = loglik, penalty = penalty,
         objective = loglik + prior - lambda * penalty)
  }
  map <- function(s) {
    if (with_fitness) {
      s <- at(s$theta, X = s$p$node_exposure)
      if (!is.finite(s$objective)) return(s)
    }
    step <- engine_call(quorvelnet::qn_penalised_step(d$class_values, lambda, Z,
                                                      s$p$class_exposure, s$theta), call)
    at(step$phi, s$u)
  }
  coords <- function(s) if (with_fitness) c(s$theta, s$u) else s$theta
  point <- function(v) if (with_fitness) at(v[seq_len(K)], v[-seq_len(K)]) else at(v, s$u)
  s <- at(theta, if (is.null(u)) numeric(N) else u)
  if (!is.finite(s$objective))
    input_error("the fitness model cannot start from these attachment values: they are not finite",
                call)
  r <- squarem_ascent(s, map, point, coords, max_iter, tol)
  s <- r$s
  if (!r$converged)
    warn_fit(sprintf("the fitness iteration did not converge in %d iterations", max_iter), call)
  X <- s$p$node_exposure
  c(list(fitness = s$eta, values = exp(s$theta), logLik = s$loglik, objective = s$objective,
         penalty = s$penalty),
    if (with_fitness) marginal_bound(s$loglik - sum(z * s$u), z, X, shape)
    else list(bound = s$loglik, shape_score = NA_real_),
    list(iterations = r$iterations, passes = passes, converged = r$converged, p = s$p))
}

# The roughness penalty P(theta) = sum of squared second divided differences
# of theta over x (ln k), zero on every line a + alpha x.
roughness <- function(theta, x) {
  K <- length(x)
  if (K < 3) return(0)
  dd <- diff(diff(theta) / diff(x)) / (x[3:K] - x[seq_len(K - 2)])
  sum(dd^2)
}

# The penalties tried with the shapes for free values: three of
# attachment_function()'s candidates, a factor 100 apart from ten times the
# one at which the penalty's curvature matches a typical class's
# information, and its limit Inf, the power law.  The weak penalties are
# left out: with the fitness free as well, they let the classes that only a
# hub reaches follow its events, and the held-out events of a hub fall in
# classes beyond the fitted steps', where the values are extrapolated.
fitness_lambdas <- function(d) lambda_grid(d)[c(5, 7, 9, 10)]

# Accelerated ascent of a monotone map by SQUAREM (Varadhan and Roland,
# Scand. J. Statist. 35, 2008; the S3 step length, kept when its objective
# is no lower than the start's, else the cycle ends at map(map(s))).  A
# point s carries its objective and its log-likelihood; coords(s) are the
# coordinates the extrapolation moves and point(v) the point at v.  Stops
# when a cycle raises the objective by at most tol times the
# log-likelihood's magnitude, or after max_iter cycles.
squarem_ascent <- function(s, map, point, coords, max_iter, tol) {
  for (k in seq_len(max_iter)) {
    s1 <- map(s)
    s2 <- map(s1)
    x0 <- coords(s)
    r <- coords(s1) - x0
    v <- coords(s2) - 2 * coords(s1) + x0
    step <- -sqrt(sum(r^2) / sum(v^2))
    new <- s2
    if (is.finite(step) && step < -1) {
      repeat {
        sx <- point(x0 - 2 * step * r + step^2 * v)
        if (sx$objective >= s$objective) {
          new <- map(sx)
          break
        }
        step <- (step - 1) / 2
        if (step > -1.01) break
      }
    }
    if (!(new$objective >= s2$objective)) new <- s2
    rise <- new$objective - s$objective
    s <- new
    if (rise <= tol * abs(s$loglik)) return(list(s = s, converged = TRUE, iterations = k))
  }
  list(s = s, converged = FALSE, iterations = max_iter)
}

# The fit with free values (lambda = Inf: the power law): the shape and
# lambda that are not given are chosen together by held-out likelihood (the penalty has no marginal
# likelihood to bound), each candidate pair fitted on the first steps, and
# the best refitted on all the data.  `without` is attachment_function(d,
# lambda) at the same lambda, the fit with every fitness 1.
free_fitness <- function(d, view, shape, lambda, shapes, max_iter, tol, call) {
  selection <- NULL
  heldout <- c(NA_real_, NA_real_)
  lk <- log(d$class_values)
  plain <- suppressWarnings(estimate_alpha(d))
  start <- list(alpha = plain$alpha, theta = plain$alpha * lk, u = NULL)
  if (is.null(shape) || is.null(lambda)) {
    chosen <- choose_shape(d, view, if (is.null(shape)) shapes else unique(c(shape, Inf)),
                           max_iter, tol, call,
                           lambdas = if (is.null(lambda)) fitness_lambdas(d) else lambda)
    grid <- chosen$selection
    # A given shape is kept; Inf beside it only scores the model without
    # fitness.
    mine <- if (is.null(shape)) rep(TRUE, nrow(grid)) else grid$shape == shape
    best <- which(mine)[which.max(grid$heldout[mine])]
    selection <- grid[mine, , drop = FALSE]
    rownames(selection) <- NULL
    shape <- grid$shape[best]
    lambda <- grid$lambda[best]
    alone <- which(grid$lambda == lambda & !is.finite(grid$shape))
    heldout <- c(grid$heldout[best], if (length(alone)) grid$heldout[alone] else NA_real_)
    if (is.finite(shape)) start <- chosen$fits[[best]]
  }
  if (is.finite(lambda)) {
    fit <- fitness_free_mm(view, shape, lambda, max_iter, tol, call, start$theta, start$u)
  } else {
    # The penalty's limit: the power law, at the scale of the free values.
    fit <- fitness_mm(view, shape, max_iter, tol, call, start$alpha, start$u,
                      fixed_alpha = identical(plain$variance, Inf))
    fit$values <- exp(fit$alpha * (lk - lk[which(d$class_totals > 0)[1]]))
  }
  fit$std.error <- if (is.finite(shape))
    fitness_std_error(view, fit, fit$values, shape, 0, call) else rep(NA_real_, view$N)
  fit$heldout <- c(with = heldout[1], without = heldout[2])
  fit$lambda <- lambda
  af <- suppressWarnings(attachment_function(d, lambda = lambda, tol = tol))
  without <- list(values = af$values, lambda = lambda, logLik = af$loglik, df = af$df,
                  class_exposure = fitness_pass(view, af$values, rep(1, view$N),
                                                call)$class_exposure)
  list(fit = fit, shape = shape, selection = selection, without = without,
       df = af$df + exposed_nodes(d, list(N = view$N), shape))
}
