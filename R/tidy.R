#' Tables of fits in the tidyverse's form
#'
#' @description
#' \code{tidy()} and \code{glance()} methods (for the \pkg{generics}
#' package's generics, which \pkg{broom} re-exports) that give the fits of
#' \code{\link{estimate_alpha}} and \code{\link{attachment_function}} as data
#' frames, one row per parameter or per model, and \code{as.data.frame()}
#' of a \code{"quorvel_data"}: one row per class.
#'
#' @param x a \code{"quorvel_fit"}, \code{"quorvel_attachment"} or
#'   \code{"quorvel_data"} object.
#' @param conf.int whether to add the columns \code{conf.low} and
#'   \code{conf.high}.
#' @param conf.level the confidence level of the interval.
#' @param conf.method for a \code{"quorvel_fit"}, \code{"wald"} or
#'   \code{"profile"}, as in \code{confint(fit, method = )}.
#' @param row.names,optional ignored.
#' @param ... ignored.
#'
#' @details
#' \code{tidy()} of a fit has one row per parameter, \code{term = "alpha"}
#' (and \code{"offset"} when it was estimated), with
#' \code{estimate}, \code{std.error}, and \code{statistic} and
#' \code{p.value}, the Wald test of \eqn{\alpha = 0}{alpha = 0} (uniform attachment),
#' as a regression table tests each coefficient against zero;
#' \code{summary()} has the tests of \eqn{\alpha = 1}{alpha = 1} too. The
#' offset is positive by definition, so its row has no test
#' (\code{statistic} and \code{p.value} are \code{NA}).
#'
#' \code{glance()} of a fit has one row: \code{nobs} (events),
#' \code{logLik}, \code{AIC}, \code{BIC}, \code{df} (1), \code{steps} and
#' \code{classes}.
#'
#' \code{tidy()} of an attachment function has one row per class:
#' \code{term} (\code{"A[d]"}, d the class's in-degree), \code{degree} (the
#' smallest in-degree of the class), \code{class_value},
#' \code{events} (\eqn{Z_j}), \code{estimate} (\eqn{\hat A_j}{A-hat_j}),
#' \code{std.error}, and with \code{conf.int} the interval
#' \eqn{\hat A_j \exp(\pm z\, \mathrm{se}_j / \hat A_j)}{A-hat_j exp(+- z se_j / A-hat_j)} that its plot
#' draws.
#'
#' \code{as.data.frame()} of a \code{"quorvel_data"} has one row per class:
#' \code{degree}, \code{class_value}, \code{events} (\eqn{Z_j}) and
#' \code{exposure} (\eqn{\sum_t n_{tj}}{sum_t n_tj}, the member-steps of the class),
#' plus \code{degree_max} when the classes are binned. The exposure takes
#' one pass of the network engine over the changes.
#'
#' The results are plain data frames; \code{tibble::as_tibble()} turns them
#' into tibbles.
#'
#' @return A data frame.
#' @seealso \link{quorvel_fit}, \code{\link{attachment_function}}
#'
#' @examples
#' d <- attachment_data(growing_network)
#' fit <- estimate_alpha(d)
#' tidy(fit, conf.int = TRUE)
#' glance(fit)
#' head(as.data.frame(d))
#' head(tidy(attachment_function(attachment_data(growing_network, classes = 15))))
#' @name tidy.quorvel_fit
NULL

#' @rdname tidy.quorvel_fit
#' @export
tidy.quorvel_fit <- function(x, conf.int = FALSE, conf.level = 0.95, conf.method = "wald",
                             ...) {
  est <- coef(x)
  se <- c(std_error(x), if (length(est) > 1) offset_std_error(x))
  z <- est / se
  # An offset of 0 is no model (class values must be positive): no test.
  z[names(est) == "offset"] <- NA_real_
  out <- data.frame(term = names(est), estimate = unname(est), std.error = se,
                    statistic = unname(z), p.value = 2 * stats::pnorm(-abs(unname(z))),
                    stringsAsFactors = FALSE)
  if (isTRUE(conf.int)) {
    ci <- confint(x, level = conf.level, method = conf.method)
    out$conf.low <- unname(ci[, 1])
    out$conf.high <- unname(ci[, 2])
  }
  out
}

#' @rdname tidy.quorvel_fit
#' @export
glance.quorvel_fit <- function(x, ...) {
  ll <- logLik(x)
  data.frame(nobs = x$events, logLik = as.numeric(ll), AIC = stats::AIC(ll),
             BIC = stats::BIC(ll), df = attr(ll, "df"), steps = x$steps, classes = x$classes)
}

#' @rdname tidy.quorvel_fit
#' @export
tidy.quorvel_attachment <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  out <- data.frame(term = paste0("A[", format(x$degrees, trim = TRUE), "]"),
                    degree = x$degrees, class_value = x$class_values, events = x$class_totals,
                    estimate = x$values, std.error = x$std_error, stringsAsFactors = FALSE)
  if (isTRUE(conf.int)) {
    bounds <- attachment_bounds(x, conf.level)
    out$conf.low <- bounds$lower
    out$conf.high <- bounds$upper
  }
  out
}

#' @rdname tidy.quorvel_fit
#' @export
as.data.frame.quorvel_data <- function(x, row.names = NULL, optional = FALSE, ...) {
  steps <- length(x$step_events)
  exposure <- if (is_event_data(x)) {
    call <- sys.call()
    engine_call(quorvelnet::qn_exposure(engine_events(x, call), rep(1, steps)), call)
  } else {
    colSums(x$class_sizes)
  }
  out <- data.frame(degree = x$degrees, class_value = x$class_values, events = x$class_totals,
                    exposure = exposure)
  if (!is.null(x$binning$classes)) out$degree_max <- x$binning$classes$upper
  out
}

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance
