# estimate_fitness(d, ageing = ): node fitness, k^alpha and the clock's g
# together.  The fit, the choice of the shape and the variances are one
# engine call (qn_ageing_fitness); this file checks the inputs, builds the
# object (a "quorvel_fitness" with the ageing terms) and gives the methods
# that differ.

fitness_ageing <- function(d, clock, attachment, shape, select, shapes, max_iter, tol,
                           age_bins, age_breaks, age_lambda, call) {
  if (attachment == "free")
    input_error(paste("with ageing, the fitness model takes the power law (attachment =",
                      "\"power\"): free values beside fitness and ageing are not identified",
                      "apart"), call)
  if (identical(select, "heldout"))
    input_error(paste("with ageing, the shape is chosen by the marginal likelihood's bound",
                      "(select = \"bound\"), or given"), call)
  if (is.null(age_lambda) || !is.numeric(age_lambda) || length(age_lambda) != 1 ||
      is.na(age_lambda) || age_lambda < 0)
    input_error(sprintf(paste("with fitness, age_lambda must be one number from 0 (free bins)",
                              "to Inf (a power law of the clock), not %s"),
                        if (is.null(age_lambda)) "NULL"
                        else paste(format(age_lambda, trim = TRUE), collapse = " ")), call)
  check_ageing_data(d, age_bins, age_breaks, call)
  nodes <- node_data(d, call)
  plain <- estimate_from_events(d, call)
  engine <- ageing_engine_data(d, call)
  # The held-out comparison goes with a chosen shape, as without ageing,
  # on the split's steps and each node's events in them.
  split <- if (is.null(shape) && !is.null(d$holdout$node_events)) heldout_split(d) else 0
  if (split > 0) engine$nodes$fit_events <- d$holdout$node_events
  r <- engine_call(quorvelnet::qn_ageing_fitness(
    engine$nodes, engine$steps, engine$classes, clock,
    as.double(if (is.null(age_breaks)) numeric() else age_breaks), as.integer(age_bins),
    c(plain$alpha, max_iter, tol, as.double(age_lambda), split,
      if (is.null(shape)) NaN else as.double(shape)),
    as.double(sort(unique(shapes)))), call)
  if (!is.null(r$problem)) input_error(r$problem, call)
  if (!isTRUE(r$converged))
    warn_fit(sprintf("the fitness iteration with ageing did not converge in %d iterations",
                     as.integer(max_iter)), call)
  new_fitness_ageing(r, d, nodes, clock, is.infinite(age_lambda), age_lambda,
                     !is.null(shape), call)
}

# The object: the fitness model's fields, g's and the fit with ageing alone
# as `without`.
new_fitness_ageing <- function(r, d, nodes, clock, power, age_lambda, given, call) {
  w <- r$without
  # The named inverse of an information on these bins (the fits'
  # convergence is warned of by fitness_ageing()).
  inverse <- function(information, beta)
    ageing_vcov(list(lambda = age_lambda, beta = beta, breaks = r$breaks,
                     information = information, converged = TRUE), "alpha", call)
  conditional <- inverse(r$information, r$beta)
  # alpha's variance is the profile's (allowing for g and the fitness);
  # its covariances with g keep the conditional correlations.
  ratio <- suppressWarnings(sqrt(r$alpha_variance / conditional[1, 1]))
  vcov <- conditional
  if (is.finite(ratio)) {
    vcov[1, ] <- vcov[1, ] * ratio
    vcov[, 1] <- vcov[, 1] * ratio
  }
  fit <- list(fitness = r$fitness, std.error = r$fitness_se, alpha = r$alpha,
              variance = r$alpha_variance, logLik = r$loglik, objective = r$objective,
              bound = r$bound, shape_score = r$shape_score, iterations = r$iterations,
              passes = r$passes, converged = r$converged,
              heldout = c(with = r$heldout[1], without = r$heldout[2]), p = NULL)
  selection <- if (!given) data.frame(shape = r$shapes, bound = r$bounds)
  without <- list(alpha = w$alpha, variance = inverse(w$information, w$beta)[1, 1],
                  logLik = w$loglik, theta = w$theta)
  object <- fitness_object(fit, d, nodes, "power", r$shape, selection, "bound", without,
                           nrow(vcov) + exposed_nodes(d, nodes, r$shape), call)
  object$clock <- clock
  object$theta <- r$theta
  object$breaks <- r$breaks
  object$middles <- r$middles
  object$log_middles <- if (power) log(r$middles / r$middles[1])
  object$power <- power
  object$beta <- if (power) r$beta
  object$age_lambda <- age_lambda
  object$age_penalty <- r$penalty
  object$vcov <- vcov
  object$bin_events <- r$bin_events
  class(object) <- c("quorvel_fitness_ageing", class(object))
  object
}

#' Fits of the fitness model with ageing
#'
#' \code{estimate_fitness(d, ageing = TRUE)} returns an object of class
#' \code{c("quorvel_fitness_ageing", "quorvel_fitness")}: the fitness
#' model's fields (\link{estimate_fitness}), its methods (\code{fitness},
#' \code{summary}, \code{logLik}, \code{nobs}, \code{tidy}) and these. The
#' fit without fitness (\code{without}, which \code{summary} sets beside
#' the fit) is \code{estimate_alpha(d, ageing = )} on the same bins.
#'
#' \code{coef} gives \code{alpha} and \eqn{\ln g}{ln g} of each bin after the
#' first (or \code{beta} of the power law of the clock), \code{vcov} their
#' variance: \eqn{\alpha}{alpha}'s from the curvature of the profile in
#' \eqn{\alpha}{alpha}, with \eqn{g} and the fitness refitted at each point
#' (and the shape's choice allowed for where the bound chose it between two
#' candidates); \eqn{g}'s from the information at the fitted fitness, so
#' conditional on it, with their covariances with \eqn{\alpha}{alpha} at
#' the conditional correlations. \code{ageing()} gives the table of
#' \eqn{g} (\code{\link{ageing}}). \code{plot} draws \eqn{g} against the
#' clock (\code{which = 1}) and the distribution of the fitness
#' (\code{which = 2}, as for \code{\link{plot.quorvel_fitness}}).
#' \code{glance} adds the clock to the fitness model's row.
#'
#' @param object,x a \code{"quorvel_fitness_ageing"} object.
#' @param which the panels: 1 (the ageing function), 2 (the fitness) or both.
#' @param min_events the fewest events of a node drawn in panel 2.
#' @param level the intervals' confidence level.
#' @param ... unused (\code{plot}: graphical parameters).
#' @return \code{plot} returns \code{x} invisibly; the others what is
#'   described above.
#' @name quorvel_fitness_ageing
#' @examples
#' set.seed(2)
#' net <- simulate_attachment(800, alpha = 1, edges_per_step = 3,
#'                            fitness = stats::rgamma(802, 4, 4),
#'                            ageing = function(age) exp(-age / 100))
#' fit <- estimate_fitness(attachment_data(net), shape = 4, ageing = TRUE, age_bins = 6)
#' fit
#' coef(fit)
#' ageing(fit)
NULL

#' @rdname quorvel_fitness_ageing
#' @export
coef.quorvel_fitness_ageing <- function(object, ...)
  stats::setNames(c(object$alpha, if (isTRUE(object$power)) object$beta else object$theta),
                  rownames(object$vcov))

#' @rdname quorvel_fitness_ageing
#' @export
vcov.quorvel_fitness_ageing <- function(object, ...) object$vcov

#' @rdname quorvel_fitness_ageing
#' @export
ageing.quorvel_fitness_ageing <- function(object, level = 0.95, ...)
  ageing_frame(object$breaks, object$theta, ageing_errors(object, 1L), object$bin_events, level)

#' @rdname quorvel_fitness_ageing
#' @export
print.quorvel_fitness_ageing <- function(x, ...) {
  NextMethod()
  cat("ageing by ", clock_words(x$clock), "; without fitness alpha = ",
      format(x$without$alpha, digits = 6), " (standard error ",
      format(variance_root(x$without$variance), digits = 3), "); ageing(fit) gives g\n",
      sep = "")
  invisible(x)
}

#' @rdname quorvel_fitness_ageing
#' @export
plot.quorvel_fitness_ageing <- function(x, which = 1, min_events = 5, ...)
  fitness_panels(x, which, min_events, "the ageing function",
                 function() ageing_panel(ageing(x), x$clock, list(...)), sys.call(), ...)

#' @rdname quorvel_fitness_ageing
#' @export
glance.quorvel_fitness_ageing <- function(x, ...) {
  row <- NextMethod()
  row$clock <- x$clock
  row$age_bins <- length(x$breaks) + 1L
  row$age_lambda <- x$age_lambda
  row
}
