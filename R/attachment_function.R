#' The attachment function without a power-law assumption
#'
#' @description
#' Estimates one free attachment value \eqn{A_j} per class by maximum
#' likelihood, in the model where each event of step \eqn{t} selects a member
#' of class \eqn{j} with probability proportional to \eqn{A_j}: the shape of
#' preferential attachment, class by class, to set against the power law
#' \eqn{A_j = k_j^\alpha} of \code{\link{estimate_alpha}}.
#'
#' @param d a \code{"quorvel_data"} object from \code{\link{attachment_data}}.
#' @param tol the iteration stops when one minorise-maximise step changes no
#'   value by more than \code{tol} relative.
#' @param max_iter the most minorise-maximise steps.
#' @param x,object an \code{"quorvel_attachment"} object.
#' @param digits significant digits to print.
#' @param level the confidence level of the error bars of \code{plot}.
#' @param ... for \code{plot}, graphical parameters passed to
#'   \code{\link[graphics]{plot.default}}, which replace the defaults;
#'   ignored by the other methods.
#'
#' @details
#' The log-likelihood, the log-probability of the nodes the events selected,
#' is
#' \deqn{\ell(A) = \sum_j Z_j \ln A_j - \sum_t m_t \ln D_t, \qquad
#' D_t = \sum_j n_{tj} A_j,}
#' unchanged when every \eqn{A_j} is multiplied by the same number; the
#' values are normalised so that \eqn{A = 1} at the first class with events
#' (the reference class). A class without events has \eqn{\hat A_j = 0}, the
#' value that maximises \eqn{\ell}; such classes are left out of the plot's
#' log axes.
#'
#' The maximum is found by the minorise-maximise iteration
#' \eqn{A_j \leftarrow Z_j / \sum_t m_t n_{tj} / D_t}, which increases
#' \eqn{\ell} at every step and costs two passes of the network engine over
#' the changes of the class sizes (the sums \eqn{D_t}, then the exposures
#' through suffix sums of \eqn{m_t / D_t}). It is accelerated by SQUAREM
#' (Varadhan and Roland, 2008), kept monotone in \eqn{\ell}, and starts from
#' the power law of \code{estimate_alpha(d)}. It stops when a step changes
#' no value by more than \code{tol} relative (converged), or after
#' \code{max_iter} steps, with a warning of class \code{"quorvel_fit_warning"}
#' that gives the number of steps.
#'
#' The likelihood need not have a finite maximum: a set of classes that
#' received every event of every step at which it had members (typically the
#' highest in-degrees, each held by one node for a step or two) has values
#' that grow without bound, and the iteration does not converge. Binning the
#' classes (\code{attachment_data(..., classes = )}) pools such classes.
#'
#' The standard errors come from the diagonal of the observed information,
#' \deqn{I_{jj} = Z_j / A_j^2 - \sum_t m_t n_{tj}^2 / D_t^2,}
#' \eqn{\mathrm{se}_j = I_{jj}^{-1/2}}: the error of each value as if the
#' others were known, which leaves out their covariances (the full
#' information matrix has one row and column per class). The reference class,
#' whose value is fixed by the normalisation, and the classes without events
#' have \code{NA}. \code{plot} draws error bars
#' \eqn{\hat A_j \exp(\pm z\, \mathrm{se}_j / \hat A_j)}, the interval of
#' \eqn{\ln A_j} by the delta method, which stays positive on the log axis.
#'
#' \code{logLik} gives \eqn{\ell(\hat A)} with one degree of freedom per class
#' with events, less one for the normalisation; it is on the same scale as
#' \code{logLik} of \code{estimate_alpha(d)}, which is the same model with
#' \eqn{A_j = k_j^\alpha}, so the two can be compared by a likelihood-ratio
#' test or by AIC (the power law is nested in this model).
#'
#' @return
#' An object of class \code{"quorvel_attachment"}: a list with
#' \code{values} (\eqn{\hat A_j}, one per class), \code{std_error},
#' \code{class_values}, \code{degrees}, \code{class_totals}, \code{reference}
#' (the index of the reference class), \code{alpha} (the estimate of
#' \code{estimate_alpha(d)}, for the plot's power law), \code{loglik},
#' \code{iterations}, \code{converged}, \code{change} (the largest relative
#' change of the last step), \code{events} and \code{call}.
#'
#' @seealso \code{\link{estimate_alpha}}, \code{\link{attachment_data}}
#'
#' @examples
#' d <- with(growing_network, attachment_data(from, to, time, classes = 20))
#' af <- attachment_function(d)
#' af
#' plot(af)
#' # The power law against the free values: a likelihood-ratio statistic.
#' 2 * (as.numeric(logLik(af)) - as.numeric(logLik(estimate_alpha(d))))
#' @keywords models
#' @export
attachment_function <- function(d, tol = 1e-10, max_iter = 1000) {
  call <- match.call()
  if (!is_event_data(d))
    input_error("d must be the result of attachment_data()", call)
  if (!is.numeric(tol) || length(tol) != 1 || is.na(tol) || tol < 0)
    input_error("tol must be a single number of at least 0", call)
  if (!is_whole_number(max_iter))
    input_error("max_iter must be a single whole number of at least 1", call)
  if (sum(d$step_events) == 0)
    input_error("there are no events (step_events are all zero), so there is no attachment function to estimate",
                call)
  if (length(d$class_values) < 2)
    input_error(sprintf(paste("d has %d class: the attachment function needs two classes",
                              "or more to compare"), length(d$class_values)), call)
  check_totals(d$class_totals, d$step_events, call)
  # The power law is the starting point, and the reference line of plot().
  alpha <- suppressWarnings(estimate_alpha(d))$alpha
  start <- d$class_values^alpha
  r <- engine_call(quorvelnet::qn_attachment(engine_events(d), start / max(start), tol,
                                             max_iter), call)
  if (!r$converged)
    warn_fit(sprintf(paste("the attachment function did not converge in %d iterations",
                           "(largest relative change %.3g); some classes may have no",
                           "finite estimate: bin them with attachment_data(..., classes = )"),
                     r$maps, r$change), call)
  values <- r$values
  reference <- which(d$class_totals > 0)[1]
  info <- d$class_totals / values^2 - r$information_terms
  se <- ifelse(d$class_totals > 0 & info > 0, 1 / sqrt(pmax(info, 0)), NaN)
  se[d$class_totals == 0 | seq_along(se) == reference] <- NA
  structure(
    list(values = values, std_error = se, class_values = d$class_values,
         degrees = d$degrees, class_totals = d$class_totals, reference = reference,
         alpha = alpha, loglik = r$loglik, iterations = r$maps, converged = r$converged,
         change = r$change, events = sum(d$step_events), binning = d$binning,
         call = call),
    class = "quorvel_attachment")
}

#' @rdname attachment_function
#' @export
print.quorvel_attachment <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Nonparametric attachment function (maximum likelihood)\n\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  shown <- x$class_totals > 0
  cat(sum(shown), " of ", length(shown), " classes with events; A = 1 at class value ",
      format(x$class_values[x$reference]), "\n", sep = "")
  cat(if (x$converged) "converged" else "not converged", " in ", x$iterations,
      " iterations (largest relative change ", format(x$change, digits = 2), ")\n",
      sep = "")
  cat("log-likelihood: ", format(x$loglik, digits = digits + 3), " (df = ",
      sum(shown) - 1, ")\n\n", sep = "")
  tab <- data.frame(class_value = x$class_values, events = x$class_totals,
                    A = x$values, std.error = x$std_error)
  n <- nrow(tab)
  rows <- if (n > 12) c(1:6, (n - 5):n) else seq_len(n)
  print(format(tab[rows, ], digits = digits), row.names = FALSE)
  if (n > 12) cat("(the first and last 6 of ", n, " classes)\n", sep = "")
  invisible(x)
}

#' @rdname attachment_function
#' @export
logLik.quorvel_attachment <- function(object, ...) {
  structure(object$loglik, df = sum(object$class_totals > 0) - 1L, nobs = object$events,
            class = "logLik")
}

#' @rdname attachment_function
#' @export
coef.quorvel_attachment <- function(object, ...) {
  stats::setNames(object$values, format(object$class_values))
}

# The interval of each value that plot() draws and tidy() reports:
# A exp(+-z se / A), the delta-method interval of ln A.
attachment_bounds <- function(x, level) {
  z <- stats::qnorm((1 + level) / 2)
  rel <- x$std_error / x$values
  list(lower = x$values * exp(-z * rel), upper = x$values * exp(z * rel))
}

#' @rdname attachment_function
#' @export
plot.quorvel_attachment <- function(x, level = 0.95, ...) {
  shown <- x$values > 0 & is.finite(x$values)
  k <- x$class_values[shown]
  a <- x$values[shown]
  bounds <- attachment_bounds(x, level)
  lower <- bounds$lower[shown]
  upper <- bounds$upper[shown]
  law <- (x$class_values / x$class_values[x$reference])^x$alpha
  # The log axis takes positive finite values only: a lower bar of an
  # error larger than its value can round to 0.
  ys <- c(a, lower, upper, law[shown])
  ys <- ys[is.finite(ys) & ys > 0]
  yl <- if (length(ys)) range(ys) else c(0.1, 10)
  if (yl[2] <= yl[1] * (1 + 1e-10)) yl <- yl * c(0.5, 2)
  xl <- range(k)
  if (xl[2] <= xl[1] * (1 + 1e-10)) xl <- xl * c(0.5, 2)
  defaults <- list(x = k, y = a, log = "xy", xlim = xl, ylim = yl, pch = 19, cex = 0.6,
                   xlab = "class value k", ylab = "attachment value A",
                   main = sprintf("Attachment function; power law alpha = %.3g", x$alpha))
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  bars <- is.finite(lower) & is.finite(upper) & upper > lower & lower > 0
  if (any(bars))
    graphics::arrows(k[bars], lower[bars], k[bars], upper[bars], angle = 90, code = 3,
                     length = 0.02, col = "grey50")
  o <- order(x$class_values)
  graphics::lines(x$class_values[o], law[o], col = "red")
  invisible(x)
}
