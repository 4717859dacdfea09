# Methods for "quorvel_fit", following the conventions of R's modelling
# functions: coef() and vcov() give the estimate and its 1 x 1 variance
# matrix, confint() a Wald interval, nobs() the number of events.

#' Methods for fitted attachment exponents
#'
#' @description Methods for the objects of class \code{"quorvel_fit"} that
#' \code{\link{estimate_alpha}} returns.
#'
#' @param x,object a \code{"quorvel_fit"} object.
#' @param digits significant digits to print.
#' @param parm the parameters, by name or number: only \code{"alpha"} (or 1)
#'   exists; others give rows of \code{NA}, as \code{\link[stats]{confint.default}}
#'   does.
#' @param level the confidence level.
#' @param method the interval: \code{"wald"} or \code{"profile"}; by
#'   default (\code{NULL}) the profile where the offset was estimated and
#'   Wald otherwise.
#' @param which 1 for observed against expected class totals, 2 for the score
#'   around the estimate, 3 for the profile log-likelihood over the offset
#'   (fits from \code{\link{attachment_data}} on in-degree classes: the
#'   maximum over \eqn{\alpha}{alpha} at offsets from 1/20 to 20 times the fit's,
#'   with the 95\% level and the fit's offset marked); several panels are
#'   drawn side by side in the order given (repeats are drawn once).
#' @param band for \code{plot(which = 1)}, the band around the expected
#'   class totals: \code{"bootstrap"} (redrawn events; fits from
#'   \code{\link{attachment_data}} only), \code{"information"} (a normal
#'   approximation), \code{"none"}, or \code{NULL} (the default) for the
#'   bootstrap up to \eqn{10^6}{10^6} events and the information band beyond.
#' @param B the bootstrap's replicates (at least 20); each costs about a
#'   pass over the events, 200 take about 5 s at \eqn{10^6}{10^6} events.
#' @param checks for \code{summary}: whether to fit the four models that
#'   relax one assumption each (see Details); \code{NULL}, the default, runs
#'   them on fits of up to \eqn{10^6}{1e6} events (about four seconds),
#'   \code{TRUE} or \code{FALSE} always or never.
#' @param ... further arguments; for \code{plot}, graphical parameters passed
#'   to \code{\link[graphics]{plot.default}}, which replace the defaults
#'   (\code{main}, \code{xlab}, \code{ylab}, \code{log}, ...).
#'
#' @details
#' \code{print} shows the estimate, its standard error and variance, the 95\%
#' interval (Wald, or with the offset estimated the profile likelihood's up
#' to \eqn{2 \times 10^7}{2e7} events, where it costs about ten offset fits)
#' and the numbers of steps, classes and events.
#'
#' \code{summary} adds Wald tests of \eqn{\alpha = 1}{alpha = 1} (linear preferential
#' attachment) and \eqn{\alpha = 0}{alpha = 0} (uniform attachment):
#' \eqn{z = (\hat\alpha - \alpha_0) / \mathrm{se}}{z = (alpha-hat - alpha_0) / se}, with two-sided normal
#' p-values, and likelihood-ratio tests of the same hypotheses:
#' \eqn{2 (\ell(\hat\alpha) - \ell(\alpha_0))}{2 (l(alpha-hat) - l(alpha_0))}, referred to the
#' \eqn{\chi^2_1}{chi^2_1} distribution.
#'
#' For a fit from \code{\link{attachment_data}}, \code{summary} also checks
#' the model on the same data (argument \code{checks}) and says for each
#' check whether the data prefer the model that relaxes it: one
#' \eqn{\alpha}{alpha} throughout, against one per window
#' (\code{estimate_alpha(d, windows = 4)}, its likelihood-ratio test at the
#' 5\% level); the power law, against the penalised attachment function
#' (\code{\link{attachment_function}}, its departure verdict at the \eqn{\lambda}{lambda} chosen
#' by held-out events); no fitness, against node fitness
#' (\code{\link{estimate_fitness}}, preferred only where it predicts the
#' held-out events of the last steps better); no ageing, against
#' attachment by degree and age (\code{estimate_alpha(d, ageing = TRUE)}, its
#' likelihood-ratio test at the 5\% level). A check that fails to run says
#' why. The checks' own warnings are not raised again. Where a check prefers
#' the richer model, the estimate and its tests describe the best power law,
#' not the network.
#'
#' \code{logLik} gives \eqn{\ell(\hat\alpha)}{l(alpha-hat)}, the log-probability of the
#' nodes the events selected,
#' \deqn{\ell(\alpha) = \alpha \sum_j Z_j \ln k_j - \sum_t m_t \ln \sum_j
#' n_{tj} k_j^\alpha,}{l(alpha) = alpha sum_j Z_j ln k_j - sum_t m_t ln sum_j n_tj k_j^alpha,}
#' with \code{df = 1} and \code{nobs} the number of events, so that
#' \code{AIC} and \code{BIC} apply. It comes from one pass of the network
#' engine for a fit from \code{\link{attachment_data}}, and from the matrix
#' for a fit from the four arguments.
#'
#' \code{coef} gives the named estimate, \code{vcov} its variance as a
#' \eqn{1 \times 1}{1 x 1} matrix, \code{confint} the Wald interval
#' \eqn{\hat\alpha \pm z_{(1 + \mathrm{level})/2} \mathrm{se}}{alpha-hat +- z_((1 + level)/2) se} and \code{nobs}
#' the number of events \eqn{\sum_t m_t}{sum_t m_t}.
#'
#' \code{confint(fit, method = "profile")} gives the profile-likelihood
#' interval instead: the two exponents at which
#' \eqn{2 (\ell(\hat\alpha) - \ell(\alpha))}{2 (l(alpha-hat) - l(alpha))} equals the \eqn{\chi^2_1}{chi^2_1}
#' quantile at \code{level}, each found by Newton steps on \eqn{\ell}{l} inside
#' a bracket (a few likelihood passes a side). It does not rest on the
#' quadratic approximation of \eqn{\ell}{l} around the estimate, and is
#' asymmetric where \eqn{\ell}{l} is. A bound that lies beyond \eqn{[-10, 10]}
#' is \code{-Inf} or \code{Inf} (the interval is open there), with a warning
#' of class \code{"quorvel_fit_warning"}. A
#' \code{method} other than these two is an error of class
#' \code{"quorvel_input_error"}.
#'
#' With the offset estimated (\code{estimate_alpha(d, offset = "estimate")}),
#' \code{confint} gives profile intervals by default: for
#' \eqn{\alpha}{alpha} the offset is maximised out under each value, and for
#' \eqn{k_0}{k0} \eqn{\alpha}{alpha} is (an end beyond the offsets searched,
#' 0 to \eqn{2^{40}}{2^40}, is 0 or \code{Inf}); its Wald interval of
#' \eqn{k_0}{k0} is on the log scale, \eqn{\hat k_0 \exp(\pm z\,
#' \mathrm{se} / \hat k_0)}{k0 exp(+-z se / k0)}, so never below 0. The
#' Wald interval and tests of \eqn{\alpha}{alpha} take the likelihood as
#' quadratic in \eqn{(\alpha, k_0)}{(alpha, k0)}, which it is not where the
#' two are strongly correlated, so \code{summary} prints the
#' likelihood-ratio tests first, and the fit warns where the correlation
#' exceeds 0.97 in absolute value or the offset's standard error exceeds it.
#'
#' \code{plot} with \code{which = 1} draws, on log-log axes, the observed class
#' totals \eqn{Z_j} against their expected values under the fitted exponent,
#' \eqn{E[Z_j] = \sum_t m_t n_{tj} k_j^{\hat\alpha} / \sum_i n_{ti}
#' k_i^{\hat\alpha}}{E[Z_j] = sum_t m_t n_tj k_j^alpha-hat / sum_i n_ti k_i^alpha-hat},
#' with the identity line; classes with a zero observed or expected total
#' are left out. The shaded band is where 95\% of each class total falls
#' under the fitted power law. The bootstrap band redraws the events with
#' the observed schedule kept (\code{B} replicates, from fixed seeds: the
#' plot draws nothing from R's random-number stream). The information band
#' is \eqn{E[Z_j] \pm 1.96 s_j}{E[Z_j] +- 1.96 s_j} with \eqn{s_j^2 = E[Z_j] +
#' (\partial E[Z_j] / \partial \alpha)^2 \mathrm{Var}(\hat\alpha)}{s_j^2 =
#' E[Z_j] + (dE[Z_j]/dalpha)^2 Var(alpha-hat)}: \eqn{E[Z_j]} bounds the
#' variance of the redrawn totals, and the second term adds the estimate's
#' own uncertainty; it is a normal approximation, poor for classes with
#' few expected events. Read the plot against the band, not the line: a
#' node reaches each in-degree by receiving an edge, so an observed total of
#' a high in-degree cannot be below 1 even where its expectation is 0.01,
#' and the band shows how far such classes stray by chance. \code{which = 2}
#' draws the score \eqn{d\ell/d\alpha}{dl/dalpha} over four standard errors
#' either side of the estimate.
#'
#' \code{fitted} gives the expected class totals \eqn{E[Z_j]} (named by class
#' value), \code{residuals} the Pearson residuals \eqn{(Z_j - E[Z_j]) /
#' \sqrt{E[Z_j]}}{(Z_j - E[Z_j]) / sqrt(E[Z_j])} (\code{NA} where
#' \eqn{E[Z_j] = 0}) or with \code{type = "response"} the differences, and
#' \code{simulate} (fits from \code{\link{attachment_data}}) a data frame of
#' \code{nsim} columns of class totals, each from the events redrawn under
#' the fitted power law with the observed schedule kept (the class sizes of
#' every step and its number of events), from R's random-number stream.
#'
#' The estimate and variance stay available as \code{fit$alpha} and
#' \code{fit$variance}, as the native routine returns them.
#'
#' @return
#' \code{summary} returns an object of class \code{"summary.quorvel_fit"};
#' \code{print} and \code{plot} return their argument invisibly; the others
#' return what is described above.
#'
#' @examples
#' fit <- estimate_alpha(with(growing_network, attachment_data(from, to, time)))
#' summary(fit)
#' confint(fit, level = 0.99)
#' confint(fit, method = "profile")
#' logLik(fit)
#' AIC(fit)
#' vcov(fit)
#' nobs(fit)
#' plot(fit, which = 1:2)
#' @keywords models

#' @name quorvel_fit
NULL

#' @rdname quorvel_fit
#' @export
print.quorvel_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat_heading(x$call)
  estimated <- !is.null(x$vcov)
  profile <- shows_profile(x)
  ci <- suppressWarnings(confint(x, "alpha", method = if (profile) "profile" else "wald"))
  if (estimated) ci <- rbind(ci, offset = offset_wald_interval(x, 0.95))
  cat("alpha:          ", format(x$alpha, digits = digits), "\n", sep = "")
  cat("std. error:     ", format(std_error(x), digits = digits), "\n", sep = "")
  cat("variance:       ", format(x$variance, digits = digits), "\n", sep = "")
  cat("95% interval:   [", format(ci["alpha", 1], digits = digits), ", ",
      format(ci["alpha", 2], digits = digits), "]  ",
      if (profile) "(profile likelihood, the offset free)"
      else if (estimated) "(Wald; confint(fit) gives the profile, which allows for the offset)"
      else "(Wald)", "\n", sep = "")
  if (isTRUE(x$offset_at_zero))
    cat("offset:         0, the end of its range (every degree is 1 or more): the likelihood\n",
        "                is largest there, so it has no std. error\n", sep = "")
  else if (estimated)
    cat("offset:         ", format(x$offset, digits = digits), " (std. error ",
        format(offset_std_error(x), digits = digits), "), estimated jointly; 95% interval [",
        format(ci["offset", 1], digits = digits), ", ", format(ci["offset", 2], digits = digits),
        "] (Wald on the log scale)\n", sep = "")
  cat_sizes(x)
  invisible(x)
}

#' @rdname quorvel_fit
#' @export
coef.quorvel_fit <- function(object, ...) {
  if (is.null(object$vcov)) c(alpha = object$alpha)
  else c(alpha = object$alpha, offset = object$offset)
}

#' @rdname quorvel_fit
#' @export
vcov.quorvel_fit <- function(object, ...) {
  if (!is.null(object$vcov)) return(object$vcov)
  matrix(object$variance, 1, 1, dimnames = list("alpha", "alpha"))
}

#' @rdname quorvel_fit
#' @export
nobs.quorvel_fit <- function(object, ...) object$events

#' @rdname quorvel_fit
#' @export
confint.quorvel_fit <- function(object, parm, level = 0.95, method = NULL, ...) {
  # With the offset estimated the Wald interval of alpha assumes a quadratic
  # likelihood in (alpha, k0) that the data rarely give: profile by default.
  if (is.null(method)) method <- if (is.null(object$vcov)) "wald" else "profile"
  check_interval_request(level, method, sys.call())
  # As for any fit with coef() and vcov(): rows named by parm (a parameter
  # unknown to the fit gives NA), level 1 gives the whole real line.  A
  # variance below zero (already warned about) gives NaN bounds, quietly.
  ci <- if (isTRUE(object$variance < 0)) suppressWarnings(stats::confint.default(object, parm, level))
        else stats::confint.default(object, parm, level)
  offset <- rownames(ci) == "offset"
  if (any(offset)) ci[offset, ] <- rep(offset_wald_interval(object, level), each = sum(offset))
  if (method == "profile") {
    rows <- rownames(ci) == "alpha"
    if (any(rows) && isTRUE(object$at_bound)) {
      # The likelihood's maximum is not where the estimate stopped: a drop
      # measured from there would give a wrong interval.
      warn_fit(paste("the estimate stopped at the end of its search interval, short of the",
                     "likelihood's maximum: the profile interval is not available"), sys.call())
      ci[rows, ] <- NA
    } else if (any(rows)) {
      bound <- profile_interval(object, level)
      if (any(is.infinite(bound)) && level < 1)
        warn_fit(paste("the profile likelihood does not fall to the interval's level within",
                       "[-10, 10]: the interval is open at that end (-Inf or Inf)"), sys.call())
      ci[rows, ] <- rep(bound, each = sum(rows))
    }
    if (any(offset))
      ci[offset, ] <- rep(offset_profile_interval(object, level), each = sum(offset))
  }
  ci
}

# The offset's Wald interval on the log scale, k0 exp(+-z se / k0) (the
# delta method for ln k0: k0 is positive, and its likelihood is far from
# quadratic on the natural scale).  At k0 = 0, the end of its range, the
# lower end is 0 and the upper unknown.
offset_wald_interval <- function(fit, level) {
  k0 <- fit$offset
  if (isTRUE(fit$offset_at_zero)) return(c(0, NA_real_))
  if (level == 1) return(c(0, Inf))
  z <- stats::qnorm((1 + level) / 2)
  k0 * exp(c(-1, 1) * z * offset_std_error(fit) / k0)
}

# max over alpha of l(alpha, k0) at one offset, alpha within the joint
# fit's range [-10, 10].
offset_profile_at <- function(d, k0, call) {
  e <- engine_events(at_offset(d, k0), call)
  a <- engine_call(quorvelnet::qn_fit(e, max_passes = 200L, bound = 10), call)$alpha
  engine_call(quorvelnet::qn_evaluate(e, a, loglik = TRUE), call)$loglik
}

# The offset's profile interval: the k0 on either side of the estimate where
# 2 (l-hat - max_alpha l(alpha, k0)) reaches the chi-square(1) quantile,
# sought on x = ln(k0 + m) (m the smallest degree, so that k0 = 0 is x = ln m
# where it is a point of the model): bracketed from 1.2 times the Wald
# half-width on that scale (or 1/4 without one), doubling outwards, then
# found by uniroot() to 1e-9 in x.  An end beyond the range searched
# (offset_scale()) is 0 or Inf.
offset_profile_interval <- function(fit, level) {
  if (level == 0) return(rep(fit$offset, 2))
  if (level == 1) return(c(0, Inf))
  d <- fit$data
  call <- sys.call(-1)
  sc <- offset_scale(d)
  cut <- as.numeric(logLik(fit)) - stats::qchisq(level, 1) / 2
  above <- function(x) offset_profile_at(d, sc$k0(x), call) - cut
  centre <- if (fit$offset + sc$m > 0) log(fit$offset + sc$m) else sc$lower
  se <- offset_std_error(fit)
  h0 <- if (is.finite(se) && se > 0)
    1.2 * stats::qnorm((1 + level) / 2) * se / (fit$offset + sc$m) else 0.25
  end <- function(side) {
    limit <- if (side < 0) sc$lower else sc$upper
    # At the estimate the profile is l-hat itself.
    inner <- centre
    g_inner <- stats::qchisq(level, 1) / 2
    h <- h0
    repeat {
      x <- if (side < 0) max(limit, centre - h) else min(limit, centre + h)
      g <- above(x)
      if (g <= 0) break
      if (x == limit) return(if (side < 0) 0 else Inf)
      inner <- x
      g_inner <- g
      h <- 2 * h
    }
    root <- if (side < 0) stats::uniroot(above, c(x, inner), f.lower = g, f.upper = g_inner,
                                         tol = 1e-9)$root
            else stats::uniroot(above, c(inner, x), f.lower = g_inner, f.upper = g,
                                tol = 1e-9)$root
    sc$k0(root)
  }
  c(if (isTRUE(fit$offset_at_zero)) 0 else end(-1), end(1))
}

# A confidence level and an interval method, or their errors.
check_interval_request <- function(level, method, call) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      level < 0 || level > 1)
    stop("level must be a single number between 0 and 1", call. = FALSE)
  if (!is.character(method) || length(method) != 1 || !method %in% c("wald", "profile"))
    input_error(sprintf("method must be \"wald\" or \"profile\", not %s",
                        paste(deparse(method), collapse = " ")), call)
}

# The standard error; NaN, without a warning, for a variance below zero
# (information that rounding left negative, of which the fit warned).
std_error <- function(fit) if (isTRUE(fit$variance < 0)) NaN else sqrt(fit$variance)

# Whether print() and summary() show the profile interval: with the offset
# estimated (the offset free under each alpha), at some ten offset fits, a
# second at 1e7 events; beyond 2e7 they show the Wald interval and leave the
# profile to confint().
shows_profile <- function(fit) !is.null(fit$vcov) && fit$events <= 2e7

# The offset's standard error of a fit that estimated it: NA at k0 = 0 (the
# end of its range), NaN where the information is not positive.
offset_std_error <- function(fit) {
  v <- fit$vcov[2, 2]
  if (is.na(v)) NA_real_ else if (v < 0) NaN else sqrt(v)
}

#' @rdname quorvel_fit
#' @export
fitted.quorvel_fit <- function(object, ...) {
  d <- object$data
  stats::setNames(expected_totals(object$alpha, d), format(d$class_values, trim = TRUE))
}

#' @rdname quorvel_fit
#' @param type for \code{residuals}: \code{"pearson"} (the default) or
#'   \code{"response"}.
#' @export
residuals.quorvel_fit <- function(object, type = c("pearson", "response"), ...) {
  type <- match.arg(type)
  e <- fitted(object)
  r <- object$data$class_totals - e
  if (type == "pearson") r <- ifelse(e > 0, r / sqrt(e), NA_real_)
  stats::setNames(r, names(e))
}

#' @rdname quorvel_fit
#' @param nsim the number of replicates.
#' @param seed \code{NULL}, or a seed for \code{set.seed()} (R's random-number
#'   state is restored afterwards), as for \code{\link[stats]{simulate}}.
#' @export
simulate.quorvel_fit <- function(object, nsim = 1, seed = NULL, ...) {
  call <- sys.call()
  d <- object$data
  if (!is_event_data(d))
    input_error("simulate() needs a fit from attachment_data(): it redraws the events", call)
  if (!is_whole_number(nsim) || nsim > 1e6)
    input_error("nsim must be a whole number from 1 to 1e6", call)
  if (!is.null(seed)) {
    had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
    old <- if (had) get(".Random.seed", envir = globalenv())
    on.exit(if (had) assign(".Random.seed", old, envir = globalenv())
            else rm(".Random.seed", envir = globalenv()))
    set.seed(seed)
  }
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  state <- get(".Random.seed", envir = globalenv())
  # Each replicate from its own seed, two 32-bit halves from R's generator.
  seeds <- floor(stats::runif(2 * nsim) * 4294967296)
  w <- d$class_values^object$alpha
  z <- engine_call(quorvelnet::qn_redraw(engine_events(d, call), w / max(w), seeds,
                                         engine_progress("Simulating", call)), call)
  out <- as.data.frame(z)
  names(out) <- paste0("sim_", seq_len(nsim))
  row.names(out) <- format(d$class_values, trim = TRUE)
  attr(out, "seed") <- if (is.null(seed)) state else
    structure(seed, kind = as.list(RNGkind()))
  out
}

#' @rdname quorvel_fit
#' @export
summary.quorvel_fit <- function(object, checks = NULL, ...) {
  if (!is.null(checks) && !(is.logical(checks) && length(checks) == 1 && !is.na(checks)))
    input_error(sprintf("checks must be TRUE, FALSE or NULL (run them up to 1e6 events), not %s",
                        paste(format(checks, trim = TRUE), collapse = " ")), sys.call())
  if (is.null(checks)) checks <- checks_by_default(object)
  profile <- shows_profile(object)
  se <- std_error(object)
  null <- c(1, 0)
  z <- (object$alpha - null) / se
  tests <- cbind(null = null, z = z, p.value = 2 * stats::pnorm(-abs(z)))
  labels <- c("alpha = 1 (linear attachment)", "alpha = 0 (uniform)")
  rownames(tests) <- labels
  # l at the estimate and at the nulls in one likelihood call (with the
  # offset estimated, its profile: the offset free under each null).
  # l(alpha-hat) is logLik()'s, the nulls' the profile's maxima.
  l <- c(as.numeric(logLik(object)), fit_loglik_at(null, object)$loglik)
  # At the end of the search interval l(alpha-hat) is not the maximum.
  if (isTRUE(object$at_bound)) l[1] <- NA
  lr <- lr_tests(l[1], l[-1], null)
  rownames(lr) <- labels
  structure(list(call = object$call,
                 coefficients = cbind(Estimate = coef(object),
                                      `Std. Error` = c(se, if (!is.null(object$vcov))
                                        offset_std_error(object))),
                 tests = tests,
                 lr_tests = lr,
                 loglik = fit_loglik(l[1], object),
                 confint = suppressWarnings(confint(object, "alpha", method = if (profile)
                   "profile" else "wald"))["alpha", ],
                 confint_method = if (profile) "profile-likelihood" else "Wald",
                 steps = object$steps, classes = object$classes,
                 events = object$events, event_data = is_event_data(object$data),
                 checks = if (checks) model_checks(object)),
            class = "summary.quorvel_fit")
}

#' @rdname quorvel_fit
#' @export
print.summary.quorvel_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                      ...) {
  cat_heading(x$call)
  print(x$coefficients, digits = digits)
  estimated <- nrow(x$coefficients) > 1
  wald <- function() {
    cat("\nWald tests", if (estimated) " (approximate: they take the likelihood as quadratic in",
        if (estimated) " alpha and the offset)", ":\n", sep = "")
    stats::printCoefmat(x$tests, digits = digits, has.Pvalue = TRUE,
                        P.values = TRUE, cs.ind = integer(), tst.ind = 2L,
                        zap.ind = 1L, signif.legend = FALSE)
  }
  lr <- function() {
    cat("\nLikelihood-ratio tests (chi-square, 1 df", if (estimated) ", the offset free", "):\n",
        sep = "")
    stats::printCoefmat(x$lr_tests, digits = digits, has.Pvalue = TRUE,
                        P.values = TRUE, cs.ind = integer(), tst.ind = 2L,
                        zap.ind = 1L, signif.legend = !estimated)
  }
  # With the offset estimated the likelihood-ratio tests hold their size
  # where the Wald tests do not: they come first.
  if (estimated) { lr(); wald() } else { wald(); lr() }
  cat("\nlog-likelihood: ", format(as.numeric(x$loglik), digits = digits + 3),
      " (df = ", attr(x$loglik, "df"), ")\n", sep = "")
  if (estimated)
    cat(strwrap(paste("The offset is estimated: the likelihood-ratio tests and the interval hold",
                      "it at its maximum under each alpha. Under alpha = 0 the offset has no",
                      "meaning (attachment is uniform at every k0), so that test rejects more",
                      "often than its level says; test alpha = 0 at a fixed offset.")),
        sep = "\n")
  method <- if (is.null(x$confint_method)) "Wald" else x$confint_method
  cat("95% ", method, " interval: [", format(x$confint[1], digits = digits), ", ",
      format(x$confint[2], digits = digits), "]\n", sep = "")
  cat_sizes(x)
  if (!is.null(x$checks))
    cat_checks(x$checks)
  else if (isTRUE(x$event_data))
    cat("\n", paste(strwrap(paste(
      "These hold if attachment depends on the degree alone, as a power law, with one alpha",
      "throughout. Check with attachment_function(d) (the shape), estimate_alpha(d, windows =",
      "4) (one alpha over time; fitness, the offset or ageing also make it reject) and",
      "estimate_fitness(d) (node fitness).")), collapse = "\n"), "\n", sep = "")
  invisible(x)
}

# The opening and closing lines that print() of a fit and of its summary
# share.
cat_heading <- function(call) {
  cat("Preferential-attachment exponent (maximum likelihood)\n\n")
  if (!is.null(call))
    cat("Call: ", paste(deparse(call), collapse = "\n"), "\n\n", sep = "")
}

cat_sizes <- function(x) {
  cat("steps: ", x$steps, ", classes: ", x$classes, ", events: ",
      format(x$events, scientific = FALSE), "\n", sep = "")
}
