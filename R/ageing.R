# estimate_alpha(d, ageing = ): attachment by degree and a clock, k^alpha
# g(clock), g piecewise constant over bins of the clock and 1 in the first.
# The fit is one engine call (qn_ageing_fit); this file checks the inputs,
# builds the object and gives its methods.

# "age", "recency", or NULL for no ageing.
ageing_clock <- function(ageing, call) {
  if (isFALSE(ageing)) return(NULL)
  if (isTRUE(ageing)) return("age")
  if (is.character(ageing) && length(ageing) == 1 && ageing %in% c("age", "recency"))
    return(ageing)
  input_error(sprintf("ageing must be TRUE, FALSE, \"age\" or \"recency\", not %s",
                      paste(format(ageing, trim = TRUE), collapse = " ")), call)
}

estimate_ageing <- function(d, clock, offset, windows, age_bins, age_breaks, call) {
  if (!is_event_data(d))
    input_error(paste("ageing needs the result of attachment_data(), whose node histories",
                      "give each node's clock: estimate_alpha(d, ageing = TRUE)"), call)
  if (!is.null(windows))
    input_error("ageing and windows do not go together yet: fit each window's steps apart",
                call)
  if (identical(offset, "estimate"))
    input_error(paste("ageing with the offset estimated is not available yet: give the offset",
                      "(offset = 1 is the data's default)"), call)
  if (!is.null(d$binning$classes))
    input_error(paste("ageing needs one class per in-degree, whose changes count each node's",
                      "events: make the data without classes ="), call)
  if (is.null(d$node_changes) || is.null(d$node_births))
    input_error(paste("these data hold no node histories (or no births): make them again",
                      "with attachment_data()"), call)
  if (!is_whole_number(age_bins) || age_bins > 64)
    input_error(sprintf("age_bins must be a whole number from 1 to 64, not %s",
                        paste(format(age_bins, trim = TRUE), collapse = " ")), call)
  if (!is.null(age_breaks) && (!is.numeric(age_breaks) || !length(age_breaks) ||
                               anyNA(age_breaks) || any(!is.finite(age_breaks)) ||
                               any(age_breaks <= 0) || any(diff(age_breaks) <= 0) ||
                               length(age_breaks) > 63))
    input_error(paste("age_breaks must be increasing positive numbers (at most 63): the starts",
                      "of the bins after the first, in the units of the times"), call)
  check_node_checksum(d, call)
  d <- data_at_offset(d, offset, call)
  plain <- estimate_from_events(d, call)
  times <- step_times(d$times, call)
  r <- engine_call(quorvelnet::qn_ageing_fit(
    list(birth = as.double(d$node_births), events = d$node_events, changes = d$node_changes,
         classes = d$node_classes, change_start = as.double(d$node_change_start)),
    list(events = as.double(d$step_events), time = as.double(times)),
    list(degrees = as.double(d$degrees),
         log_values = log(d$class_values / min(d$class_values))),
    clock, as.double(if (is.null(age_breaks)) numeric() else age_breaks),
    as.integer(age_bins), c(plain$alpha, 100, 1e-10)), call)
  if (!is.null(r$problem)) input_error(r$problem, call)
  new_ageing_fit(r, plain, d, clock, call)
}

new_ageing_fit <- function(r, plain, d, clock, call) {
  p <- length(r$theta) + 1L
  labels <- c("alpha", if (p > 1) paste0("log g", bin_labels(r$breaks)[-1]))
  vcov <- tryCatch(solve(r$information), error = function(e) matrix(NA_real_, p, p))
  dimnames(vcov) <- list(labels, labels)
  if (!isTRUE(r$converged))
    warn_fit(sprintf("the fit with ageing did not converge in %d iterations", r$iterations),
             call)
  structure(list(alpha = r$alpha, variance = vcov[1, 1], theta = r$theta, breaks = r$breaks,
                 vcov = vcov, loglik = r$loglik, clock = clock,
                 bin_events = r$bin_events, bin_exposure = r$bin_exposure,
                 without = plain, iterations = r$iterations, converged = r$converged,
                 steps = length(d$step_events), classes = length(d$class_values),
                 events = sum(d$step_events), data = d, call = call),
            class = "quorvel_ageing")
}

# "[0, 3)", "[3, 9)", ..., "[81, Inf)".
bin_labels <- function(breaks) {
  from <- c(0, breaks)
  to <- c(breaks, Inf)
  sprintf("[%s, %s)", format(from, digits = 4, trim = TRUE), format(to, digits = 4, trim = TRUE))
}

clock_words <- function(clock)
  if (clock == "age") "age (time since birth)" else "recency (time since the last edge received)"

#' The ageing function of a fit with ageing
#'
#' @param object a fit from \code{estimate_alpha(d, ageing = )}.
#' @param level the intervals' confidence level.
#' @param ... unused.
#' @return A data frame with one row per bin of the clock: \code{age_from},
#'   \code{age_to} (the bin is \code{[age_from, age_to)}, in the units of the
#'   times), \code{value} (\eqn{g}, 1 in the first bin by definition),
#'   \code{std.error} (by the delta method from \eqn{\ln g}{ln g}; \code{NA}
#'   for the first), \code{conf.low}, \code{conf.high} (the Wald interval of
#'   \eqn{\ln g}{ln g}, mapped back) and \code{events} (the events whose node
#'   was in the bin).
#' @seealso \code{\link{estimate_alpha}}
#' @examples
#' fit <- estimate_alpha(attachment_data(growing_network), ageing = TRUE, age_bins = 4)
#' ageing(fit)
#' @export
ageing <- function(object, ...) UseMethod("ageing")

#' @rdname ageing
#' @export
ageing.quorvel_ageing <- function(object, level = 0.95, ...) {
  z <- stats::qnorm((1 + level) / 2)
  theta <- c(0, object$theta)
  se <- c(NA_real_, sqrt(pmax(diag(object$vcov)[-1], 0)))
  data.frame(age_from = c(0, object$breaks), age_to = c(object$breaks, Inf),
             value = exp(theta), std.error = exp(theta) * se,
             conf.low = exp(theta - z * se), conf.high = exp(theta + z * se),
             events = object$bin_events)
}

#' @export
print.quorvel_ageing <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Preferential attachment with ageing (maximum likelihood)\n",
      "A(k) g(clock): k^alpha, g piecewise constant over ", length(x$breaks) + 1L,
      " bins of the node's ", clock_words(x$clock), "\n\n", sep = "")
  if (!is.null(x$call))
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("alpha = ", format(x$alpha, digits = digits + 2), " (std. error ",
      format(sqrt(x$variance), digits = digits), ", allowing for g); without ageing ",
      format(x$without$alpha, digits = digits + 2), " (std. error ",
      format(sqrt(x$without$variance), digits = digits), ")\n", sep = "")
  lr <- ageing_lr(x)
  if (lr$df > 0)
    cat(sprintf("likelihood ratio, ageing against none: %s on %d df, p %s\n",
                format(lr$statistic, digits = digits), lr$df, p_words(lr$p.value)))
  cat("\ng by bin of ", if (x$clock == "age") "age" else "recency",
      " (relative to the first bin):\n", sep = "")
  tab <- ageing(x)
  show <- data.frame(bin = bin_labels(x$breaks), value = tab$value, std.error = tab$std.error,
                     conf.low = tab$conf.low, conf.high = tab$conf.high, events = tab$events)
  print(format(show, digits = digits), row.names = FALSE)
  cat("\nlog-likelihood ", format(x$loglik, digits = 10), " (df = ", length(x$breaks) + 1L,
      "); ", x$iterations, " iterations", if (!isTRUE(x$converged)) " (not converged)",
      "\n", sep = "")
  invisible(x)
}

# The likelihood-ratio test of no ageing (g = 1 in every bin).
ageing_lr <- function(x) {
  df <- length(x$breaks)
  stat <- max(0, 2 * (x$loglik - as.numeric(logLik(x$without))))
  list(statistic = stat, df = df, p.value = stats::pchisq(stat, df, lower.tail = FALSE))
}

#' @export
summary.quorvel_ageing <- function(object, ...) object

#' @export
coef.quorvel_ageing <- function(object, ...)
  stats::setNames(c(object$alpha, object$theta), rownames(object$vcov))

#' @export
vcov.quorvel_ageing <- function(object, ...) object$vcov

#' @export
logLik.quorvel_ageing <- function(object, ...)
  structure(object$loglik, df = length(object$breaks) + 1L, nobs = object$events,
            class = "logLik")

#' @export
nobs.quorvel_ageing <- function(object, ...) object$events

#' @export
confint.quorvel_ageing <- function(object, parm, level = 0.95, ...) {
  est <- coef(object)
  se <- sqrt(pmax(diag(object$vcov), 0))
  z <- stats::qnorm((1 + level) / 2)
  out <- cbind(est - z * se, est + z * se)
  pct <- paste(format(100 * c((1 - level) / 2, (1 + level) / 2), trim = TRUE), "%")
  dimnames(out) <- list(names(est), pct)
  if (!missing(parm)) out <- out[parm, , drop = FALSE]
  out
}

# simulate_attachment(ageing = ): the engine's simulator with a clock.
simulate_ageing <- function(steps, alpha, edges_per_step, initial, offset, attachment, fitness,
                            directed, ageing, clock, call) {
  if (!is.function(ageing))
    input_error("ageing must be a vectorised function of the clock (in steps)", call)
  if (!is.character(clock) || !length(clock) || !clock[1] %in% c("age", "recency"))
    input_error("clock must be \"age\" or \"recency\"", call)
  if (!is.null(attachment) || !is.null(fitness) || length(alpha) != 1 || !directed)
    input_error(paste("ageing is simulated with a single alpha only: not yet with attachment,",
                      "fitness, an exponent per step or directed = FALSE"), call)
  g <- ageing(0:steps)
  if (!is.numeric(g) || length(g) != steps + 1)
    input_error(sprintf("ageing must return one value per clock reading (%s for 0:%s)",
                        format(steps + 1), format(steps)), call)
  bad <- which(!is.finite(g) | g <= 0)
  if (length(bad))
    input_error(sprintf("ageing must return positive finite values (clock %d gives %s)",
                        bad[1] - 1L, format(g[bad[1]])), call)
  net <- engine_call(quorvelnet::qn_simulate_ageing(as.double(steps), as.double(alpha),
                                                    as.integer(edges_per_step),
                                                    as.double(initial), as.double(offset),
                                                    as.double(g), clock[1]),
                     call, about = "")
  structure(net, class = c("quorvel_network", "data.frame"), alpha = alpha, offset = offset,
            attachment = NULL, directed = TRUE, ageing = ageing, clock = clock[1])
}
