# attachment_function(d, ageing = ): free attachment values and the clock's
# values together, one engine call (qn_ageing_attachment); this file checks
# the inputs, builds the object and gives its methods.

attachment_ageing <- function(d, clock, lambda, age_bins, age_breaks, age_lambda, tol, max_iter,
                              call) {
  if (!is.null(lambda) && is.infinite(lambda))
    input_error(paste("with ageing, lambda = Inf is the power law: use",
                      "estimate_alpha(d, ageing = TRUE)"), call)
  if (!is.numeric(age_lambda) || length(age_lambda) != 1 || is.na(age_lambda) ||
      age_lambda < 0 || is.infinite(age_lambda))
    input_error(paste("age_lambda must be one finite number of at least 0 here (0 for free",
                      "bins)"), call)
  check_ageing_data(d, age_bins, age_breaks, call)
  if (sum(d$step_events) == 0)
    input_error(paste("there are no events (step_events are all zero), so there is no",
                      "attachment function to estimate"), call)
  check_node_checksum(d, call)
  plain <- suppressWarnings(estimate_alpha(d))
  engine <- ageing_engine_data(d, call)
  classes <- list(degrees = engine$classes$degrees, log_values = log(d$class_values),
                  totals = as.double(d$class_totals),
                  start = as.double(d$class_values^plain$alpha))
  if (is.null(lambda)) {
    if (is.null(d$holdout))
      input_error(paste("d has no held-out split (it was made by an older attachment_data()):",
                        "recompute it, or give lambda"), call)
    # The attachment function's candidates, the power law left out (it is
    # estimate_alpha(d, ageing = TRUE)), from the largest down.
    grid <- lambda_grid(d)
    classes$candidates <- rev(as.double(grid[is.finite(grid)]))
    classes$fitted_totals <- as.double(d$holdout$class_totals)
  }
  r <- engine_call(quorvelnet::qn_ageing_attachment(
    engine$nodes, engine$steps, classes, clock,
    as.double(if (is.null(age_breaks)) numeric() else age_breaks), as.integer(age_bins),
    c(if (is.null(lambda)) NaN else lambda, age_lambda, max_iter, max(tol, 1e-14), plain$alpha,
      heldout_split(d))), call)
  if (!is.null(r$problem)) input_error(r$problem, call)
  lambda <- r$lambda
  if (!isTRUE(r$converged))
    warn_fit(sprintf(paste("the attachment function with ageing did not converge in %d",
                           "iterations (largest change %.3g)%s"), r$iterations, r$change,
                     if (lambda == 0)
                       "; some classes may have no finite estimate: give lambda > 0" else ""),
             call)
  r$value_se[is.nan(r$value_se)] <- NA_real_
  structure(list(values = r$values, std_error = r$value_se, class_values = d$class_values,
                 degrees = d$degrees, class_totals = d$class_totals, reference = r$reference,
                 lambda = lambda, age_lambda = age_lambda, theta = r$theta,
                 theta_se = r$theta_se, breaks = r$breaks, middles = r$middles,
                 bin_events = r$bin_events, exposures = r$exposure, clock = clock,
                 loglik = r$loglik, penalty = r$penalty, iterations = r$iterations,
                 converged = r$converged, change = r$change, events = sum(d$step_events),
                 lambda_grid = if (!is.null(r$choice))
                   data.frame(lambda = r$choice$lambda, heldout_loglik = r$choice$heldout),
                 alpha = plain$alpha, offset = d$offset, call = call),
            class = "quorvel_attachment_ageing")
}

#' Methods for attachment functions with ageing
#'
#' @description Methods for the objects of class
#' \code{"quorvel_attachment_ageing"} that \code{attachment_function(d,
#' ageing = )} returns: one attachment value \eqn{A_j} per class and one
#' value \eqn{g_b} per bin of the nodes' clock, a node being chosen with
#' probability proportional to \eqn{A_{c} g_{b}}{A_c g_b} (see
#' \code{\link{attachment_function}}, section Ageing).
#'
#' \code{print} shows both sets of values, \code{\link{ageing}} the table of
#' \eqn{g}, \code{plot} \eqn{A} against the in-degree beside the power law of
#' \code{estimate_alpha(d)} and \eqn{g} against the clock, side by side, on
#' log axes with 95\% intervals; \code{logLik} gives the log-likelihood
#' (\code{df} the free values' number less one, plus the bins after the
#' first, for unpenalised fits; \code{NA} for penalised ones) and
#' \code{nobs} the events.
#'
#' @param x,object a \code{"quorvel_attachment_ageing"} object.
#' @param digits significant digits to print.
#' @param level the intervals' confidence level.
#' @param ... unused (\code{plot}: graphical parameters for both panels).
#' @return \code{print} and \code{plot} return \code{x} invisibly; the others
#'   what is described above.
#' @name quorvel_attachment_ageing
#' @examples
#' set.seed(1)
#' net <- simulate_attachment(1000, alpha = 1, edges_per_step = 3,
#'                            ageing = function(age) exp(-age / 100))
#' af <- attachment_function(attachment_data(net), lambda = 1, ageing = TRUE, age_bins = 8)
#' af
#' ageing(af)
#' plot(af)
NULL

#' @rdname quorvel_attachment_ageing
#' @export
print.quorvel_attachment_ageing <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Attachment function with ageing (penalised maximum likelihood)\n",
      "A(k) g(clock): one value per class and one per bin of the node's ",
      clock_words(x$clock), "\n\n", sep = "")
  if (!is.null(x$call))
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  with <- x$class_totals > 0
  cat(sprintf(paste("%d classes (%d with events), lambda = %s%s; %d bins, age_lambda = %s;",
                    "A = 1 at in-degree %s\n"), length(x$values), sum(with),
              format(x$lambda, digits = 3),
              if (is.null(x$lambda_grid)) "" else " (chosen by held-out likelihood)",
              length(x$breaks) + 1L,
              format(x$age_lambda, digits = 3), format(x$degrees[x$reference])))
  cat("power law without ageing for comparison: alpha = ",
      format(x$alpha, digits = digits + 2), "\n\n", sep = "")
  shown <- which(with)
  if (length(shown) > 12)
    shown <- shown[unique(round(seq(1, length(shown), length.out = 12)))]
  cat("A by in-degree (", if (length(shown) < sum(with)) "some of " , "the classes with events):\n",
      sep = "")
  print(format(data.frame(degree = x$degrees[shown], value = x$values[shown],
                          std.error = x$values[shown] * x$std_error[shown],
                          events = x$class_totals[shown]), digits = digits), row.names = FALSE)
  cat("\ng by bin of ", if (x$clock == "age") "age" else "recency",
      " (relative to the first bin, given A):\n", sep = "")
  tab <- ageing(x)
  print(format(data.frame(bin = bin_labels(x$breaks), value = tab$value,
                          std.error = tab$std.error, conf.low = tab$conf.low,
                          conf.high = tab$conf.high, events = tab$events), digits = digits),
        row.names = FALSE)
  cat("\nlog-likelihood ", format(x$loglik, digits = 10), "; ", x$iterations, " iterations",
      if (!isTRUE(x$converged)) " (not converged)", "\n", sep = "")
  invisible(x)
}

#' @rdname quorvel_attachment_ageing
#' @export
ageing.quorvel_attachment_ageing <- function(object, level = 0.95, ...)
  ageing_frame(object$breaks, object$theta, object$theta_se, object$bin_events, level)

# The table of g: its bins, values, delta-method errors from those of
# ln g, Wald intervals of ln g mapped back, and events.
ageing_frame <- function(breaks, theta, theta_se, events, level) {
  z <- stats::qnorm((1 + level) / 2)
  theta <- c(0, unname(theta))
  se <- c(NA_real_, unname(theta_se))
  data.frame(age_from = c(0, breaks), age_to = c(breaks, Inf), value = exp(theta),
             std.error = exp(theta) * se, conf.low = exp(theta - z * se),
             conf.high = exp(theta + z * se), events = events)
}

#' @rdname quorvel_attachment_ageing
#' @export
logLik.quorvel_attachment_ageing <- function(object, ...) {
  free <- object$lambda == 0 && object$age_lambda == 0
  df <- if (free) sum(object$class_totals > 0) - 1 + length(object$breaks) else NA_real_
  structure(object$loglik, df = df, nobs = object$events, class = "logLik")
}

#' @rdname quorvel_attachment_ageing
#' @export
nobs.quorvel_attachment_ageing <- function(object, ...) object$events

#' @rdname quorvel_attachment_ageing
#' @export
plot.quorvel_attachment_ageing <- function(x, ...) {
  old <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(old))
  # A against in-degree + offset (the class values, positive) on log axes.
  k <- x$class_values
  ok <- x$class_totals > 0 & x$values > 0 & k > 0
  z <- stats::qnorm(0.975)
  lo <- x$values * exp(-z * x$std_error)
  hi <- x$values * exp(z * x$std_error)
  ends <- c(lo[ok], hi[ok], x$values[ok])
  ends <- ends[is.finite(ends) & ends > 0]
  args <- utils::modifyList(list(x = k[ok], y = x$values[ok], log = "xy",
                                 ylim = range(ends), pch = 19, cex = 0.6,
                                 xlab = "in-degree + offset", ylab = "A (1 at the reference)",
                                 main = "Attachment function, given g"), list(...))
  do.call(graphics::plot, args)
  bars <- ok & is.finite(lo) & lo > 0
  graphics::arrows(k[bars], lo[bars], k[bars], hi[bars], angle = 90, code = 3, length = 0.02)
  if (sum(ok) > 1)
    graphics::lines(k[ok], (k[ok] / k[x$reference])^x$alpha, lty = 2)
  tab <- ageing(x)
  ageing_panel(tab, x$clock, list(...))
  invisible(x)
}
