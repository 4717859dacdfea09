# estimate_alpha(d, windows = , ageing = ): one alpha per window of steps and
# one ageing function g for all, fitted in one engine call with the fit of
# one alpha on the same bins, for the test of one alpha allowing for ageing.

new_ageing_windows <- function(r, plain, d, clock, starts, call) {
  W <- length(starts)
  power <- is.infinite(r$lambda)
  vcov <- ageing_vcov(r, sprintf("alpha[%d]", seq_len(W)), call)
  se <- unname(sqrt(pmax(diag(vcov)[seq_len(W)], 0)))
  z <- stats::qnorm(0.975)
  alphas <- r$alphas
  table <- cbind(window_table(d, starts), estimate = alphas, std.error = se,
                 conf.low = alphas - z * se, conf.high = alphas + z * se)
  penalised <- r$lambda > 0 && is.finite(r$lambda) && length(r$breaks) >= 2
  # Both fits' penalised maxima (the same penalty on the same bins): the
  # statistic has its chi-squared law where the penalty is 0 or a power law.
  lr <- max(0, 2 * ((r$loglik - r$penalty) - (r$single_loglik - r$single_penalty)))
  x <- if (power) log(r$middles / r$middles[1])
  structure(list(windows = table, alpha = r$single_alpha, theta = r$theta, breaks = r$breaks,
                 vcov = vcov, loglik = r$loglik, clock = clock, power = power,
                 lambda = r$lambda, penalty = r$penalty, middles = r$middles, log_middles = x,
                 beta = if (power) r$beta, bin_events = r$bin_events,
                 test = list(statistic = lr, df = W - 1L,
                             p.value = if (W > 1 && !penalised)
                               stats::pchisq(lr, W - 1L, lower.tail = FALSE) else NA_real_),
                 single_loglik = r$single_loglik, without = plain, starts = starts,
                 iterations = r$iterations, converged = r$converged,
                 events = sum(d$step_events), call = call),
            class = "quorvel_ageing_windows")
}

#' Alpha by window of steps, with ageing
#'
#' @description \code{estimate_alpha(d, windows = , ageing = )} fits one
#' \eqn{\alpha}{alpha} per window of steps and one ageing function \eqn{g}
#' for all of them: node \eqn{i} is chosen at step \eqn{t} of window
#' \eqn{w} with probability proportional to \eqn{k_i^{\alpha_w} g(c_i)}{k_i^alpha_w
#' g(c_i)}. Where a network ages, a window of late steps holds old nodes
#' whose degree overstates their pull, and the windows' \eqn{\alpha}{alpha}
#' without ageing fall for that reason alone; with \eqn{g} shared, a change
#' of \eqn{\alpha}{alpha} between windows is a change of preferential
#' attachment. The windows are those of \code{estimate_alpha(d, windows = )}
#' (about equal events, or break times), the nodes' clocks and degrees run
#' on across them, and at each window's first step the pass forms its sums
#' again at that window's \eqn{\alpha}{alpha}. The same engine call fits
#' one \eqn{\alpha}{alpha} on the same bins, and the likelihood-ratio test
#' of one \eqn{\alpha}{alpha} throughout, allowing for ageing, compares the
#' two (\eqn{\chi^2}{chi^2} on \eqn{W - 1} degrees of freedom; no p-value
#' for a penalised \eqn{g}, \code{0 < age_lambda < Inf}).
#'
#' \code{print} shows the windows' table and the test, \code{coef} and
#' \code{vcov} the windows' \eqn{\alpha}{alpha} (\code{alpha[1]}, ...) and
#' \eqn{\ln g}{ln g} (or \eqn{\beta}{beta}), \code{logLik} the
#' log-likelihood, \code{tidy} the windows' table (with Wald intervals),
#' \code{glance} one row with the test, \code{\link{ageing}} the table of
#' \eqn{g}, and
#' \code{plot} \eqn{\alpha}{alpha} by window with its 95\% intervals beside
#' the single \eqn{\alpha}{alpha}.
#'
#' @param x,object a \code{"quorvel_ageing_windows"} object.
#' @param digits significant digits to print.
#' @param level,conf.level the intervals' confidence level.
#' @param conf.int whether \code{tidy} adds intervals.
#' @param ... unused (\code{plot}: graphical parameters).
#' @return \code{print} and \code{plot} return \code{x} invisibly; the others
#'   what is described above.
#' @name quorvel_ageing_windows
#' @examples
#' set.seed(1)
#' net <- simulate_attachment(1500, alpha = 1, edges_per_step = 3,
#'                            ageing = function(age) exp(-age / 200))
#' fit <- estimate_alpha(attachment_data(net), windows = 3, ageing = TRUE, age_bins = 8)
#' fit
#' plot(fit)
NULL

#' @rdname quorvel_ageing_windows
#' @export
print.quorvel_ageing_windows <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Preferential attachment by window, with ageing (maximum likelihood)\n",
      "k^alpha_w g(clock): one alpha per window of steps, g shared, over ",
      length(x$breaks) + 1L, " bins of the node's ", clock_words(x$clock), "\n\n", sep = "")
  if (!is.null(x$call))
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  tab <- x$windows
  print(format(tab[, c("window", "start", "end", "events", "estimate", "std.error", "conf.low",
                       "conf.high")], digits = digits), row.names = FALSE)
  cat("\none alpha throughout, allowing for ageing: ", format(x$alpha, digits = digits + 2),
      "\n", sep = "")
  t <- x$test
  if (t$df > 0)
    cat(sprintf("likelihood ratio, one alpha per window against one: %s on %d df%s\n",
                format(t$statistic, digits = digits), t$df,
                if (is.na(t$p.value)) " (g penalised: no p-value)"
                else paste0(", p ", p_words(t$p.value))))
  cat("\nlog-likelihood ", format(x$loglik, digits = 10), "; ", x$iterations, " iterations",
      if (!isTRUE(x$converged)) " (not converged)", "\n", sep = "")
  invisible(x)
}

#' @rdname quorvel_ageing_windows
#' @export
coef.quorvel_ageing_windows <- function(object, ...)
  stats::setNames(c(object$windows$estimate,
                    if (isTRUE(object$power)) object$beta else object$theta),
                  rownames(object$vcov))

#' @rdname quorvel_ageing_windows
#' @export
vcov.quorvel_ageing_windows <- function(object, ...) object$vcov

#' @rdname quorvel_ageing_windows
#' @export
logLik.quorvel_ageing_windows <- function(object, ...)
  structure(object$loglik, df = nrow(object$vcov), nobs = object$events, class = "logLik")

#' @rdname quorvel_ageing_windows
#' @export
ageing.quorvel_ageing_windows <- function(object, level = 0.95, ...)
  ageing_frame(object$breaks, object$theta, ageing_errors(object, nrow(object$windows)),
               object$bin_events, level)

#' @rdname quorvel_ageing_windows
#' @export
plot.quorvel_ageing_windows <- function(x, ...) {
  tab <- x$windows
  ends <- c(tab$conf.low, tab$conf.high, x$alpha)
  args <- utils::modifyList(list(x = tab$window, y = tab$estimate, pch = 19,
                                 ylim = range(ends[is.finite(ends)]), xlab = "window",
                                 ylab = "alpha (with ageing)", main = "Alpha by window",
                                 xaxt = "n"), list(...))
  do.call(graphics::plot, args)
  graphics::axis(1, at = tab$window)
  ok <- is.finite(tab$conf.low)
  graphics::arrows(tab$window[ok], tab$conf.low[ok], tab$window[ok], tab$conf.high[ok],
                   angle = 90, code = 3, length = 0.03)
  graphics::abline(h = x$alpha, lty = 2)
  invisible(x)
}

#' @rdname quorvel_ageing_windows
#' @export
tidy.quorvel_ageing_windows <- function(x, conf.int = TRUE, conf.level = 0.95, ...) {
  tab <- x$windows[c("window", "start", "end", "steps", "events", "estimate", "std.error")]
  if (isTRUE(conf.int)) {
    z <- stats::qnorm((1 + conf.level) / 2)
    tab$conf.low <- tab$estimate - z * tab$std.error
    tab$conf.high <- tab$estimate + z * tab$std.error
  }
  tab
}

#' @rdname quorvel_ageing_windows
#' @export
glance.quorvel_ageing_windows <- function(x, ...)
  data.frame(windows = nrow(x$windows), alpha = x$alpha, bins = length(x$breaks) + 1L,
             clock = x$clock, statistic = x$test$statistic, df = x$test$df,
             p.value = x$test$p.value, stringsAsFactors = FALSE)
