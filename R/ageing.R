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

estimate_ageing <- function(d, clock, offset, windows, age_bins, age_breaks, age_lambda, call) {
  if (!is_event_data(d))
    input_error(paste("ageing needs the result of attachment_data(), whose node histories",
                      "give each node's clock: estimate_alpha(d, ageing = TRUE)"), call)
  estimated <- identical(offset, "estimate")
  if (estimated && (!is.null(windows) || is.null(age_lambda)))
    input_error(paste("with the offset estimated, ageing takes no windows and a given age_lambda",
                      "(0 for free bins, the default)"), call)
  check_ageing_data(d, age_bins, age_breaks, call)
  if (!is.null(age_lambda) && (!is.numeric(age_lambda) || length(age_lambda) != 1 ||
                               is.na(age_lambda) || age_lambda < 0))
    input_error(sprintf(paste("age_lambda must be NULL (chosen by held-out likelihood) or one",
                              "number from 0 (free bins) to Inf (a power law of the clock),",
                              "not %s"),
                        paste(format(age_lambda, trim = TRUE), collapse = " ")), call)
  if (!is.null(windows) && is.null(age_lambda))
    input_error(paste("with windows, age_lambda must be given (0 for free bins, the default):",
                      "the penalty is chosen for one alpha only"), call)
  if (is.null(age_lambda) && is.null(d$holdout))
    input_error(paste("d has no held-out split (it was made by an older attachment_data()):",
                      "recompute it, or give age_lambda"), call)
  check_node_checksum(d, call)
  if (estimated) return(estimate_ageing_offset(d, clock, age_bins, age_breaks, age_lambda, call))
  d <- data_at_offset(d, offset, call)
  plain <- estimate_from_events(d, call)
  engine <- ageing_engine_data(d, call)
  lambda <- if (is.null(age_lambda)) NaN else as.double(age_lambda)
  starts <- if (!is.null(windows)) window_starts(d, windows, call)
  if (length(starts) > 1) engine$steps$alpha_cuts <- as.double(starts[-1] - 1)
  r <- engine_call(quorvelnet::qn_ageing_fit(
    engine$nodes, engine$steps, engine$classes, clock,
    as.double(if (is.null(age_breaks)) numeric() else age_breaks),
    as.integer(age_bins), c(plain$alpha, 100, 1e-10, lambda, heldout_split(d))), call)
  if (!is.null(r$problem)) input_error(r$problem, call)
  if (!is.null(windows)) return(new_ageing_windows(r, plain, d, clock, starts, call))
  new_ageing_fit(r, plain, d, clock, call)
}

# The offset estimated beside alpha and g, in one engine call: a search over
# x = ln(k0 + m) whose points are the fits at each offset, on the bins of
# the data's offset.  vcov() and alpha's variance allow for the offset (the
# information of x completed by differences in the engine).
estimate_ageing_offset <- function(d, clock, age_bins, age_breaks, age_lambda, call) {
  plain <- suppressWarnings(estimate_offset(d, call))
  engine <- ageing_engine_data(d, call)
  scale <- offset_scale(d)
  engine$classes$offset_search <- c(scale$m, scale$lower, scale$upper)
  r <- engine_call(quorvelnet::qn_ageing_fit(
    engine$nodes, engine$steps, engine$classes, clock,
    as.double(if (is.null(age_breaks)) numeric() else age_breaks),
    as.integer(age_bins), c(plain$alpha, 100, 1e-10, as.double(age_lambda), 0)), call)
  if (!is.null(r$problem)) input_error(r$problem, call)
  o <- r$offset_fit
  if (o$limit != 0L)
    warn_fit(sprintf(paste("the likelihood keeps rising as the offset goes to %s: the offset",
                           "has no finite estimate"), if (o$limit > 0) "infinity" else "0"),
             call)
  fit <- new_ageing_fit(r, plain, at_offset(d, o$offset), clock, call)
  p <- nrow(fit$vcov)
  full <- tryCatch(solve(o$information), error = function(e) matrix(NA_real_, p + 1, p + 1))
  v <- full[seq_len(p), seq_len(p), drop = FALSE]
  dimnames(v) <- dimnames(fit$vcov)
  fit$vcov <- v
  fit$variance <- v[1, 1]
  fit$offset <- o$offset
  fit$offset_se <- if (o$limit == 0L) (o$offset + scale$m) * sqrt(max(full[p + 1, p + 1], 0))
                   else NA_real_
  fit$offset_estimated <- TRUE
  fit
}

# What every fit with ageing needs of d and of its bins.
check_ageing_data <- function(d, age_bins, age_breaks, call) {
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
}

# What the engine's ageing routines read of d.
ageing_engine_data <- function(d, call) {
  list(nodes = list(birth = as.double(d$node_births), events = d$node_events,
                    changes = d$node_changes, classes = d$node_classes,
                    change_start = as.double(d$node_change_start)),
       steps = list(events = as.double(d$step_events),
                    time = as.double(step_times(d$times, call))),
       classes = list(degrees = as.double(d$degrees),
                      log_values = log(d$class_values / min(d$class_values))))
}

# The held-out comparison with the fit without ageing, c(with, without) and
# why there is none, from one engine call (four fits: about twice the fit's
# time, so summary() runs it and the fit does not).
ageing_heldout <- function(fit, call) {
  d <- fit$data
  engine <- ageing_engine_data(d, call)
  r <- engine_call(quorvelnet::qn_ageing_heldout(
    engine$nodes, engine$steps, engine$classes, fit$clock, as.double(fit$breaks),
    c(fit$alpha, 100, 1e-10, fit$lambda, heldout_split(d))), call)
  list(heldout = c(with = r$heldout[1], without = r$heldout[2]),
       problem = if (nzchar(r$problem)) r$problem)
}

# The steps the held-out fits read (0: no split).
heldout_split <- function(d) if (is.null(d$holdout$steps)) 0 else as.double(d$holdout$steps)

# The inverse information of an engine fit with ageing, named: the alphas
# (`alphas`, their labels), then beta or ln g of the bins after the first;
# and the warning of a fit that did not converge.
ageing_vcov <- function(r, alphas, call) {
  p <- length(alphas) + length(r$beta)
  labels <- c(alphas, if (is.infinite(r$lambda)) "beta"
                      else if (length(r$beta)) paste0("log g", bin_labels(r$breaks)[-1]))
  vcov <- tryCatch(solve(r$information), error = function(e) matrix(NA_real_, p, p))
  dimnames(vcov) <- list(labels, labels)
  if (!isTRUE(r$converged))
    warn_fit(sprintf("the fit with ageing did not converge in %d iterations", r$iterations),
             call)
  vcov
}

# The standard errors of ln g by bin after the first, from vcov after its
# `alphas` leading rows: for the power law, ln g_b = -beta x_b, so they
# follow from beta's.
ageing_errors <- function(object, alphas) {
  if (isTRUE(object$power))
    abs(object$log_middles[-1]) * sqrt(max(object$vcov[alphas + 1, alphas + 1], 0))
  else unname(sqrt(pmax(diag(object$vcov)[-seq_len(alphas)], 0)))
}

new_ageing_fit <- function(r, plain, d, clock, call) {
  power <- is.infinite(r$lambda)
  vcov <- ageing_vcov(r, "alpha", call)
  x <- if (power) log(r$middles / r$middles[1])
  choice <- r$choice
  grid <- if (!is.null(choice))
    data.frame(lambda = choice$lambda, heldout_loglik = choice$heldout)
  heldout <- if (!is.null(choice))
    c(with = choice$heldout[choice$best], without = choice$without)
  structure(list(alpha = r$alpha, variance = vcov[1, 1], theta = r$theta, breaks = r$breaks,
                 vcov = vcov, loglik = r$loglik, clock = clock, power = power,
                 lambda = r$lambda, penalty = r$penalty, edf = r$edf, lambda_grid = grid,
                 heldout = heldout,
                 beta = if (power) r$beta, middles = r$middles, log_middles = x,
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
#'   \code{std.error} (by the delta method from \eqn{\ln g}{ln g}, whose
#'   variance is \code{vcov()}'s; \code{NA} for the first), \code{conf.low},
#'   \code{conf.high} (the Wald interval of \eqn{\ln g}{ln g}, mapped back)
#'   and \code{events} (the events whose node was in the bin).
#' @seealso \code{\link{estimate_alpha}}
#' @examples
#' fit <- estimate_alpha(attachment_data(growing_network), ageing = TRUE, age_bins = 4)
#' ageing(fit)
#' @export
ageing <- function(object, ...) UseMethod("ageing")

#' @rdname ageing
#' @export
ageing.quorvel_ageing <- function(object, level = 0.95, ...)
  ageing_frame(object$breaks, object$theta, ageing_errors(object, 1L), object$bin_events, level)

#' Methods for fits with ageing
#'
#' @description Methods for the objects of class \code{"quorvel_ageing"} that
#' \code{estimate_alpha(d, ageing = )} returns (see \code{\link{estimate_alpha}},
#' section Ageing).
#'
#' \code{print} shows \eqn{\alpha}{alpha} beside the fit without ageing,
#' the likelihood-ratio test of no ageing (\eqn{g = 1} in every bin,
#' \eqn{\chi^2}{chi^2} on \eqn{B - 1} degrees of freedom) and the table of
#' \eqn{g}. \code{summary} adds the held-out comparison (\code{heldout}):
#' \eqn{\alpha}{alpha} and \eqn{g} fitted on the steps that hold the first 75\%
#' of the events (\code{d$holdout}), \eqn{\alpha}{alpha} alone on the same, and
#' each scored on the remaining steps, at about twice the fit's cost.
#' \code{coef} gives \code{alpha} and \eqn{\ln g}{ln g} of each bin after the
#' first, \code{vcov} their inverse observed information (penalised, for a
#' penalised fit), \code{confint} their Wald intervals, \code{logLik} the
#' log-likelihood (\code{df} the number of parameters, or for a penalised
#' fit its effective number \code{edf}) and \code{nobs} the events. A fit
#' whose penalty was chosen (\code{age_lambda = NULL}) carries the held-out
#' comparison of its choice, which \code{summary} shows without another fit;
#' a penalised fit has no likelihood-ratio test of no ageing (its statistic
#' has no \eqn{\chi^2}{chi^2} law), and the held-out comparison is the one
#' to read: it prefers ageing where ageing predicts the held-out events
#' better by 2 or more in log-likelihood, which networks simulated without
#' ageing showed in 2.2\% and 3.2\% of 400 (\eqn{\alpha}{alpha} = 0.5 and
#' 1, penalty chosen; every network simulated with ageing did),
#' \code{tools/coverage-ageing.R}. \code{tidy} gives one
#' row per parameter (the Wald test of 0, which for \eqn{\ln g}{ln g} is
#' \eqn{g = 1}), \code{glance} one row with the likelihood-ratio test of no
#' ageing. \code{plot} draws \eqn{g} against the clock on log axes, each bin
#' at the geometric middle of its range, with its 95\% interval.
#'
#' @param x,object a \code{"quorvel_ageing"} object.
#' @param digits significant digits to print.
#' @param parm the parameters, by name or number (all by default).
#' @param level,conf.level the intervals' confidence level.
#' @param conf.int whether \code{tidy} adds intervals.
#' @param ... unused (\code{plot}: graphical parameters).
#' @return \code{print} and \code{plot} return \code{x} invisibly; the others
#'   what is described above.
#' @name quorvel_ageing
#' @examples
#' set.seed(1)
#' net <- simulate_attachment(1000, alpha = 1, edges_per_step = 3,
#'                            ageing = function(age) exp(-age / 100))
#' fit <- estimate_alpha(attachment_data(net), ageing = TRUE, age_bins = 8)
#' fit
#' tidy(fit)
#' glance(fit)
#' plot(fit)
NULL

#' @rdname quorvel_ageing
#' @export
print.quorvel_ageing <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Preferential attachment with ageing (maximum likelihood)\n",
      "A(k) g(clock): k^alpha, g ", if (isTRUE(x$power))
        "a power law of the clock, (c / c_1)^-beta, over " else "piecewise constant over ",
      length(x$breaks) + 1L, " bins of the node's ", clock_words(x$clock),
      if (isTRUE(x$power)) " (c the bins' geometric middles)", "\n\n", sep = "")
  if (!is.null(x$call))
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("alpha = ", format(x$alpha, digits = digits + 2), " (std. error ",
      format(variance_root(x$variance), digits = digits), ", allowing for g",
      if (isTRUE(x$offset_estimated)) " and the offset", "); without ageing ",
      format(x$without$alpha, digits = digits + 2), " (std. error ",
      format(variance_root(x$without$variance), digits = digits), ")\n", sep = "")
  if (isTRUE(x$power))
    cat("beta = ", format(x$beta, digits = digits + 2), " (std. error ",
        format(variance_root(x$vcov[2, 2]), digits = digits), ")\n", sep = "")
  if (isTRUE(x$offset_estimated))
    cat("offset k0 = ", format(x$offset, digits = digits + 1), " (std. error ",
        format(x$offset_se, digits = digits), "), estimated with alpha and g; without ageing ",
        format(x$without$offset, digits = digits + 1), "\n", sep = "")
  if (is_penalised(x))
    cat("ln g penalised towards a power law of the clock: lambda = ",
        format(x$lambda, digits = 3), if (!is.null(x$lambda_grid))
          " (chosen by held-out likelihood)", ", ", format(x$edf - 1, digits = 3),
        " effective parameters for g\n", sep = "")
  else if (!is.null(x$lambda_grid))
    cat(if (isTRUE(x$power)) "lambda = Inf (the power law)" else "lambda = 0 (free bins)",
        " chosen by held-out likelihood\n", sep = "")
  lr <- ageing_lr(x)
  if (lr$df > 0 && !is.na(lr$statistic))
    cat(sprintf("likelihood ratio, ageing against none: %s on %d df, p %s\n",
                format(lr$statistic, digits = digits), lr$df, p_words(lr$p.value)))
  held <- unname(x$heldout)
  if (length(held) == 2 && !anyNA(held))
    cat(paste(strwrap(sprintf(paste(
      "held-out events of the last steps (alpha and g fitted on the others): log-likelihood",
      "%s with ageing, %s without, %s with ageing"), format(held[1], digits = 8),
      format(held[2], digits = 8), if (held[1] > held[2])
        paste(format(held[1] - held[2], digits = 3), "higher") else
        paste(format(held[2] - held[1], digits = 3), "lower"))), collapse = "\n"), "\n",
      paste(strwrap(ageing_heldout_verdict(held[1] - held[2])), collapse = "\n"), "\n", sep = "")
  else if (!is.null(x$heldout_problem))
    cat("no held-out comparison: ", x$heldout_problem, "\n", sep = "")
  cat("\ng by bin of ", if (x$clock == "age") "age" else "recency",
      " (relative to the first bin):\n", sep = "")
  tab <- ageing(x)
  show <- data.frame(bin = bin_labels(x$breaks), value = tab$value, std.error = tab$std.error,
                     conf.low = tab$conf.low, conf.high = tab$conf.high, events = tab$events)
  print(format(show, digits = digits), row.names = FALSE)
  cat("\nlog-likelihood ", format(x$loglik, digits = 10), " (df = ",
      format(attr(logLik(x), "df"), digits = 4),
      "); ", x$iterations, " iterations", if (!isTRUE(x$converged)) " (not converged)",
      "\n", sep = "")
  invisible(x)
}

# What a held-out gain of ageing supports: a gain of 2 or more in
# log-likelihood, which 2-3 % of networks simulated without ageing showed
# (tools/coverage-ageing.R, penalty chosen), prefers ageing.
ageing_heldout_verdict <- function(gain) {
  if (gain >= 2) "the held-out events prefer ageing (a gain of 2 or more)"
  else if (gain <= -2) "the held-out events prefer no ageing (a loss of 2 or more)"
  else "the held-out events prefer neither clearly (a difference below 2)"
}

# The likelihood-ratio test of no ageing (g = 1 in every bin); none for a
# penalised fit, whose statistic has no chi-squared law.
ageing_lr <- function(x) {
  df <- nrow(x$vcov) - 1L
  if (is_penalised(x) || df < 1)
    return(list(statistic = NA_real_, df = df, p.value = NA_real_))
  stat <- max(0, 2 * (x$loglik - as.numeric(logLik(x$without))))
  list(statistic = stat, df = df, p.value = stats::pchisq(stat, df, lower.tail = FALSE))
}

# Whether the fit is penalised, 0 < lambda < Inf, with bins to penalise.
is_penalised <- function(x) {
  lambda <- if (is.null(x$lambda)) 0 else x$lambda
  lambda > 0 && is.finite(lambda) && length(x$breaks) >= 2
}

#' @rdname quorvel_ageing
#' @export
summary.quorvel_ageing <- function(object, ...) {
  # A chosen penalty carries its held-out comparison already.
  if (is.null(object$heldout)) {
    held <- ageing_heldout(object, sys.call())
    object$heldout <- held$heldout
    object$heldout_problem <- held$problem
  }
  class(object) <- c("summary.quorvel_ageing", class(object))
  object
}

#' @rdname quorvel_ageing
#' @export
coef.quorvel_ageing <- function(object, ...)
  stats::setNames(c(object$alpha, if (isTRUE(object$power)) object$beta else object$theta),
                  rownames(object$vcov))

#' @rdname quorvel_ageing
#' @export
vcov.quorvel_ageing <- function(object, ...) object$vcov

#' @rdname quorvel_ageing
#' @export
logLik.quorvel_ageing <- function(object, ...)
  structure(object$loglik, df = if (is_penalised(object)) object$edf else nrow(object$vcov),
            nobs = object$events, class = "logLik")

#' @rdname quorvel_ageing
#' @export
nobs.quorvel_ageing <- function(object, ...) object$events

#' @rdname quorvel_ageing
#' @export
confint.quorvel_ageing <- function(object, parm, level = 0.95, ...)
  stats::confint.default(object, parm, level)

#' @rdname quorvel_ageing
#' @export
tidy.quorvel_ageing <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  est <- coef(x)
  se <- sqrt(pmax(diag(x$vcov), 0))
  out <- data.frame(term = names(est), estimate = unname(est), std.error = unname(se),
                    statistic = unname(est / se),
                    p.value = 2 * stats::pnorm(-abs(unname(est / se))), stringsAsFactors = FALSE)
  if (isTRUE(conf.int)) {
    ci <- confint(x, level = conf.level)
    out$conf.low <- unname(ci[, 1])
    out$conf.high <- unname(ci[, 2])
  }
  out
}

#' @rdname quorvel_ageing
#' @export
glance.quorvel_ageing <- function(x, ...) {
  ll <- logLik(x)
  lr <- ageing_lr(x)
  data.frame(nobs = x$events, logLik = as.numeric(ll), AIC = stats::AIC(ll),
             BIC = stats::BIC(ll), df = attr(ll, "df"), bins = length(x$breaks) + 1L,
             clock = x$clock, lambda = if (is.null(x$lambda)) 0 else x$lambda,
             statistic = lr$statistic, p.value = lr$p.value,
             stringsAsFactors = FALSE)
}

#' @rdname quorvel_ageing
#' @export
plot.quorvel_ageing <- function(x, ...) {
  ageing_panel(ageing(x), x$clock, list(...))
  invisible(x)
}

# g against the clock on log axes with its intervals, from the table of
# ageing(); dots: graphical parameters that replace the defaults.
ageing_panel <- function(tab, clock, dots) {
  from <- tab$age_from
  to <- tab$age_to
  # The first bin from 0 sits at half its end; the last, open, one step of
  # the bins' ratio beyond its start.
  ratio <- if (length(from) > 2) from[3] / from[2] else 2
  at <- ifelse(from > 0 & is.finite(to), sqrt(from * to), ifelse(from > 0, from * sqrt(ratio),
                                                                to / 2))
  at[!is.finite(at)] <- 1  # one bin, [0, Inf): g = 1 throughout
  ends <- c(tab$conf.low, tab$conf.high, tab$value)
  ends <- ends[is.finite(ends) & ends > 0]
  args <- utils::modifyList(list(x = at, y = tab$value, log = "xy", ylim = range(ends),
                                 pch = 19,
                                 xlab = if (clock == "age") "age" else "time since last edge",
                                 ylab = "g (1 in the first bin)",
                                 main = "Ageing function"), dots)
  do.call(graphics::plot, args)
  ok <- is.finite(tab$conf.low) & tab$conf.low > 0
  graphics::arrows(at[ok], tab$conf.low[ok], at[ok], tab$conf.high[ok], angle = 90, code = 3,
                   length = 0.03)
  graphics::abline(h = 1, lty = 3)
}

# simulate_attachment(ageing = ): the engine's simulator with a clock.
simulate_ageing <- function(steps, alpha, edges_per_step, initial, offset, attachment, fitness,
                            directed, ageing, clock, call) {
  if (!is.function(ageing))
    input_error("ageing must be a vectorised function of the clock (in steps)", call)
  if (!is.character(clock) || !length(clock) || !clock[1] %in% c("age", "recency"))
    input_error("clock must be \"age\" or \"recency\"", call)
  if (length(alpha) != 1)
    input_error("ageing is simulated with a single alpha or attachment, not an exponent per step",
                call)
  g <- ageing(0:steps)
  if (!is.numeric(g) || length(g) != steps + 1)
    input_error(sprintf("ageing must return one value per clock reading (%s for 0:%s)",
                        format(steps + 1), format(steps)), call)
  bad <- which(!is.finite(g) | g <= 0)
  if (length(bad))
    input_error(sprintf("ageing must return positive finite values (clock %d gives %s)",
                        bad[1] - 1L, format(g[bad[1]])), call)
  weights <- if (!is.null(attachment)) function(degree) {
    w <- attachment(degree)
    if (is.integer(w) || is.logical(w)) w <- as.double(w)
    w
  }
  net <- engine_call(quorvelnet::qn_simulate_ageing(as.double(steps), as.double(alpha),
                                                    as.integer(edges_per_step),
                                                    as.double(initial), as.double(offset),
                                                    as.double(g), clock[1], weights, fitness,
                                                    directed),
                     call, about = "")
  structure(net, class = c("quorvel_network", "data.frame"),
            alpha = if (is.null(attachment)) alpha else NA_real_, offset = offset,
            attachment = attachment, directed = directed, ageing = ageing, clock = clock[1])
}
