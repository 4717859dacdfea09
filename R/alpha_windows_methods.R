#' Estimates of alpha by window
#'
#' @description
#' Methods for the result of \code{estimate_alpha(d, windows = )}
#' (\code{\link{estimate_alpha}}, section Alpha over time): a list with
#' \code{windows}, a data frame with one row per window (\code{window},
#' \code{start} and \code{end}, the times of its first and last step,
#' \code{steps}, \code{events}, \code{estimate}, \code{variance},
#' \code{std.error}, the Wald interval \code{conf.low} and \code{conf.high},
#' and \code{logLik}); \code{overall}, the fit of all steps (from the
#' same passes as the windows', so that it agrees with
#' \code{estimate_alpha(d)} to about \eqn{10^{-15}}{10^(-15)}); \code{test}, the
#' likelihood-ratio test of one alpha for all windows against one per
#' window (\code{statistic}, \code{df}, \code{p.value}); \code{starts}, each
#' window's first step; and \code{call}.
#'
#' \code{print()} and \code{summary()} show the windows and the test;
#' \code{coef()} the windows' estimates; \code{confint()} their intervals
#' (\code{method = "profile"} for profile-likelihood intervals, each from
#' its window's own event statistics); \code{tidy()}
#' one row per window, \code{glance()} the test; \code{plot()} draws each
#' window's estimate and interval against time, with the estimate of all
#' steps as a dashed line.
#'
#' @param x,object a \code{"quorvel_alpha_windows"} object.
#' @param digits significant digits to print.
#' @param parm unused (every window).
#' @param level the intervals' confidence level.
#' @param method \code{"wald"} or \code{"profile"}.
#' @param conf.int,conf.level,conf.method whether \code{tidy()} gives
#'   intervals, their level and their method.
#' @param which for \code{plot()}: 1, its one panel (any other value is an
#'   error, as for the other fits' panels).
#' @param ... unused (\code{plot()}: graphical parameters).
#' @name quorvel_alpha_windows
#' @examples
#' w <- estimate_alpha(attachment_data(growing_network), windows = 3)
#' w
#' tidy(w)
#' glance(w)
#' plot(w)
NULL

#' @rdname quorvel_alpha_windows
#' @export
print.quorvel_alpha_windows <- function(x, digits = 4, ...) {
  tab <- x$windows
  cat("alpha over time: ", counted(nrow(tab), "window"), "\n\nCall: ",
      paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  show <- tab[c("window", "start", "end", "steps", "events", "estimate", "std.error",
                "conf.low", "conf.high")]
  print(format(show, digits = digits), row.names = FALSE)
  cat(sprintf("\none alpha for all windows: %s (std. error %s)\n",
              format(x$overall$alpha, digits = digits),
              format(variance_root(x$overall$variance), digits = digits)))
  if (!is.null(x$offset))
    cat(sprintf(paste("one offset for all windows, estimated: k0 = %s with one alpha, %s with",
                      "one alpha per window (the windows' estimates above)\n"),
                format(x$offset[["one_alpha"]], digits = digits),
                format(x$offset[["per_window"]], digits = digits)))
  t <- x$test
  if (t$df > 0)
    cat(sprintf("likelihood ratio, one alpha against one per window: %s on %d df, p %s\n",
                format(t$statistic, digits = digits), t$df,
                sub("^([^<])", "= \\1", format.pval(t$p.value, digits = digits))))
  if (t$df > 0)
    cat(paste(strwrap(paste("(a small p says the model with one alpha does not hold: alpha may",
                            "change, or node fitness, the offset or ageing, which the model",
                            "leaves out, may differ between the windows)")), collapse = "\n"),
        "\n", sep = "")
  invisible(x)
}

#' @rdname quorvel_alpha_windows
#' @export
summary.quorvel_alpha_windows <- function(object, ...) object

#' @rdname quorvel_alpha_windows
#' @export
coef.quorvel_alpha_windows <- function(object, ...)
  stats::setNames(object$windows$estimate, paste("window", object$windows$window))

#' @rdname quorvel_alpha_windows
#' @export
confint.quorvel_alpha_windows <- function(object, parm, level = 0.95, method = "wald", ...) {
  check_interval_request(level, method, sys.call())
  a <- (1 - level) / 2
  if (method == "profile") {
    # Each window's own event statistics, fitted again for its profile.
    d <- object$overall$data
    starts <- object$starts
    if (!is.numeric(starts) || length(starts) != nrow(object$windows) || anyNA(starts) ||
        starts[1] != 1 || any(starts != floor(starts)) || any(diff(starts) <= 0) ||
        max(starts) > length(d$step_events))
      input_error(paste("the windows' starts do not match its windows (the object was edited):",
                        "estimate the windows again"), sys.call())
    cut <- cut_at(d, starts, object$call)
    ci <- t(vapply(seq_along(object$starts), function(w) {
      fit <- estimate_from_events(window_data(d, cut, w), object$call)
      stats::confint(fit, level = level, method = "profile")[1, ]
    }, numeric(2)))
  } else {
    # (as stats::confint.default forms them)
    ci <- object$windows$estimate + object$windows$std.error %o% stats::qnorm(c(a, 1 - a))
  }
  dimnames(ci) <- list(names(coef(object)),
                       paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                                    digits = 3), "%"))
  ci
}

#' @rdname quorvel_alpha_windows
#' @export
tidy.quorvel_alpha_windows <- function(x, conf.int = TRUE, conf.level = 0.95,
                                       conf.method = "wald", ...) {
  tab <- x$windows[c("window", "start", "end", "steps", "events", "estimate", "std.error")]
  if (conf.int) {
    ci <- confint(x, level = conf.level, method = conf.method)
    tab$conf.low <- unname(ci[, 1])
    tab$conf.high <- unname(ci[, 2])
  }
  tab
}

#' @rdname quorvel_alpha_windows
#' @export
glance.quorvel_alpha_windows <- function(x, ...)
  data.frame(windows = nrow(x$windows), alpha = x$overall$alpha,
             statistic = x$test$statistic, df = x$test$df, p.value = x$test$p.value)

#' @rdname quorvel_alpha_windows
#' @export
plot.quorvel_alpha_windows <- function(x, which = 1, ...) {
  if (!identical(as.numeric(which), 1))
    input_error("which must be 1: a windows result has one panel, alpha by window", sys.call())
  tab <- x$windows
  mid <- tab$start + (tab$end - tab$start) / 2
  lo <- tab$conf.low
  hi <- tab$conf.high
  ylim <- range(c(lo, hi, x$overall$alpha), finite = TRUE)
  # Room above for the legend.
  ylim[2] <- ylim[2] + 0.25 * diff(ylim)
  plain <- is.numeric(tab$start) && !inherits(tab$start, c("Date", "POSIXt"))
  graphics::plot(mid, tab$estimate, xlim = range(c(tab$start, tab$end)), ylim = ylim, pch = 19,
                 xlab = "time", ylab = expression(hat(alpha)), main = "alpha by window",
                 xaxt = if (plain) "n" else "s", ...)
  if (plain) {
    # Numeric times (seconds, say) in digits: 12,000,000, not 1.2e+07.
    at <- graphics::axTicks(1)
    graphics::axis(1, at = at, labels = format(at, scientific = FALSE, big.mark = ",",
                                               trim = TRUE))
  }
  graphics::segments(mid, lo, mid, hi)
  graphics::segments(tab$start, tab$estimate, tab$end, tab$estimate, col = "grey50")
  graphics::abline(h = x$overall$alpha, lty = 2)
  graphics::legend("topleft", c("window (95% interval)", "one alpha for all"),
                   pch = c(19, NA), lty = c(1, 2), bty = "n")
  invisible(x)
}
