#' Summaries and comparisons of attachment functions
#'
#' @description
#' \code{summary}, \code{glance} and \code{confint} for the fits of
#' \code{\link{attachment_function}}, and \code{anova} of a power-law fit
#' of \code{\link{estimate_alpha}} against an attachment function of the
#' same data: the likelihood-ratio and the held-out comparison in one table.
#'
#' @param object,x a \code{"quorvel_attachment"} object (for \code{anova},
#'   the \code{"quorvel_fit"} of the power law, then one or more
#'   \code{"quorvel_attachment"} objects of the same data).
#' @param parm the classes, by index (all by default).
#' @param level the confidence level.
#' @param digits significant digits to print.
#' @param ... for \code{anova}, the attachment functions to compare with the
#'   power law; ignored by the other methods.
#'
#' @details
#' \code{confint} gives, for each class, the interval
#' \eqn{\hat A_j \exp(\pm z\, \mathrm{se}_j / \hat A_j)}{A_j exp(+-z se_j / A_j)}
#' that \code{plot} draws (the delta-method interval of \eqn{\ln A_j}{ln A_j}), as a
#' matrix with one row per class named by its in-degree.
#'
#' \code{summary} collects the penalty's strength, the log-likelihood and its
#' degrees of freedom, the comparison with the power law (as \code{anova}
#' gives it) and the statement of \code{print} on where the fit departs from
#' the power law.
#'
#' \code{glance} has one row: \code{lambda}, \code{nobs} (events),
#' \code{logLik}, \code{df}, \code{AIC}, \code{BIC}, \code{penalty},
#' \code{heldout_loglik} (the held-out log-likelihood of the chosen
#' \code{lambda}, \code{NA} when \code{lambda} was given), \code{converged}
#' and \code{iterations}.
#'
#' \code{anova(fit_power, fit_af)} compares the power law with the
#' attachment function(s) by the likelihood-ratio statistic
#' \eqn{2 (\ell(\hat A) - \ell(\hat\alpha))}{2 (l(A-hat) - l(alpha-hat))}, referred to the
#' \eqn{\chi^2}{chi^2} distribution on the difference of the degrees of freedom
#' (for a penalised fit the effective degrees of freedom, so the p-value is
#' approximate; the test is exact in the limit of many events per class only
#' for the free values, \code{lambda = 0}; where \code{lambda} was chosen
#' by held-out likelihood the p-value ignores that choice and rejects a true
#' power law more often than its level (below 0.05 in 7.8\% of 400
#' simulated power laws at alpha = 0.5 and 11.8\% at alpha = 1), and the
#' table's note says so), and, where an attachment
#' function chose its \code{lambda}, by the held-out log-likelihood of the
#' events of the last steps under the power law and under the chosen fit,
#' each fitted on the first steps. The power law must be the estimate of the
#' same data (\code{estimate_alpha(d)}).
#'
#' @return \code{confint} a matrix, \code{glance} a data frame,
#'   \code{summary} an object of class \code{"summary.quorvel_attachment"},
#'   \code{anova} a data frame of class \code{"anova"}.
#' @seealso \code{\link{attachment_function}}, \link{quorvel_fit}
#'
#' @examples
#' d <- attachment_data(growing_network)
#' af <- attachment_function(d)
#' summary(af)
#' glance(af)
#' head(confint(af))
#' anova(estimate_alpha(d), af, attachment_function(d, lambda = 0.1))
#' @name quorvel_attachment
#' @importFrom stats anova
NULL

#' @rdname quorvel_attachment
#' @export
confint.quorvel_attachment <- function(object, parm, level = 0.95, ...) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) || level <= 0 || level >= 1)
    input_error("level must be a single number between 0 and 1", sys.call())
  b <- attachment_bounds(object, level)
  pct <- paste(format(100 * c((1 - level) / 2, (1 + level) / 2), trim = TRUE,
                      scientific = FALSE, digits = 3), "%")
  out <- cbind(b$lower, b$upper)
  dimnames(out) <- list(format(object$degrees, trim = TRUE), pct)
  if (missing(parm)) out else out[parm, , drop = FALSE]
}

# The held-out log-likelihoods of the chosen lambda and of the power law.
heldout_pair <- function(x) {
  g <- x$lambda_grid
  if (is.null(g)) return(c(chosen = NA_real_, power = NA_real_))
  c(chosen = g$heldout_loglik[match(x$lambda, g$lambda)],
    power = g$heldout_loglik[is.infinite(g$lambda)][1])
}

#' @rdname quorvel_attachment
#' @export
glance.quorvel_attachment <- function(x, ...) {
  ll <- stats::logLik(x)
  data.frame(lambda = x$lambda, nobs = x$events, logLik = as.numeric(ll),
             df = attr(ll, "df"), AIC = stats::AIC(ll), BIC = stats::BIC(ll),
             penalty = x$penalty, heldout_loglik = heldout_pair(x)[["chosen"]],
             converged = x$converged, iterations = x$iterations)
}

# anova() of a power-law fit against attachment functions (anova.quorvel_fit
# sends fits with ageing to ageing_anova()).
attachment_anova <- function(object, others, call) {
  if (!length(others) || !all(vapply(others, inherits, logical(1), "quorvel_attachment")))
    input_error(paste("anova() of a power-law fit compares it with attachment functions",
                      "or with fits with ageing: anova(estimate_alpha(d), attachment_function(d))",
                      "or anova(estimate_alpha(d), estimate_alpha(d, ageing = TRUE))"), call)
  l0 <- as.numeric(stats::logLik(object))
  for (o in others)
    if (!isTRUE(all.equal(o$alpha, object$alpha, tolerance = 1e-12)) || o$events != object$events)
      input_error("the attachment functions must be of the data of the power-law fit", call)
  rows <- lapply(others, function(o) {
    ll <- stats::logLik(o)
    df <- attr(ll, "df")
    lr <- max(0, 2 * (as.numeric(ll) - l0))
    h <- heldout_pair(o)
    data.frame(df = df, logLik = as.numeric(ll), LR = lr,
               LR.df = df - 1,
               p.value = if (df > 1) stats::pchisq(lr, df - 1, lower.tail = FALSE) else NA_real_,
               heldout_power = h[["power"]], heldout_fit = h[["chosen"]],
               heldout_gain = h[["chosen"]] - h[["power"]])
  })
  top <- data.frame(df = 1, logLik = l0, LR = NA_real_, LR.df = NA_real_,
                    p.value = NA_real_, heldout_power = NA_real_, heldout_fit = NA_real_,
                    heldout_gain = NA_real_)
  out <- rbind(top, do.call(rbind, rows))
  # Two fits at one lambda (a chosen lambda = Inf beside lambda = Inf, say)
  # still get rows of their own.
  rownames(out) <- make.unique(c("power law", vapply(others, function(o)
    sprintf("attachment function (lambda = %s%s)", format(o$lambda, digits = 3),
            if (is.null(o$lambda_grid)) "" else ", chosen"), "")), sep = " ")
  chosen <- any(vapply(others, function(o) !is.null(o$lambda_grid), TRUE))
  note <- paste0("LR: 2 (logLik - logLik of the power law) on LR.df degrees of freedom ",
                 "(effective for penalised fits, so approximate",
                 if (chosen) paste("; where lambda was chosen from the data the p-value",
                                   "does not allow for that choice and rejects a true power",
                                   "law more often than its level"),
                 "); heldout: log-likelihood of the last steps' events under fits to the ",
                 "first steps (where lambda was chosen)")
  structure(out, heading = c("Power law against attachment functions\n",
                             paste0(paste(strwrap(note), collapse = "\n"), "\n")),
            class = c("anova", "data.frame"))
}

#' @rdname quorvel_attachment
#' @export
summary.quorvel_attachment <- function(object, ...) {
  ll <- stats::logLik(object)
  h <- heldout_pair(object)
  structure(list(call = object$call, lambda = object$lambda, grid = object$lambda_grid,
                 loglik = ll, penalty = object$penalty, alpha = object$alpha,
                 alpha_se = object$alpha_se, classes = length(object$values),
                 with_events = sum(object$class_totals > 0), events = object$events,
                 converged = object$converged, iterations = object$iterations,
                 heldout = h, statement = departure(object)),
            class = "summary.quorvel_attachment")
}

#' @rdname quorvel_attachment
#' @export
print.summary.quorvel_attachment <- function(x, digits = max(3L, getOption("digits") - 3L),
                                             ...) {
  cat("Attachment function", if (x$lambda == 0) "(maximum likelihood)" else
      "(maximum penalised likelihood)", "\n\n")
  if (!is.null(x$call))
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("lambda: ", format(x$lambda, digits = 3),
      if (!is.null(x$grid)) sprintf(" (chosen from %d candidates)", nrow(x$grid)), "\n", sep = "")
  cat("classes: ", x$classes, " (", x$with_events, " with events), events: ",
      format(x$events), "\n", sep = "")
  cat("log-likelihood: ", format(as.numeric(x$loglik), digits = digits + 3), " (df = ",
      format(attr(x$loglik, "df"), digits = digits), "); penalty: ",
      format(x$penalty, digits = digits), "\n", sep = "")
  cat("power law: alpha = ", format(x$alpha, digits = digits), " (std. error ",
      format(x$alpha_se, digits = digits), ")\n", sep = "")
  if (!is.na(x$heldout[["chosen"]]))
    cat("held-out log-likelihood: ", format(x$heldout[["chosen"]], digits = digits + 3),
        " (power law: ", format(x$heldout[["power"]], digits = digits + 3), ")\n", sep = "")
  if (!x$converged) cat("not converged in ", x$iterations, " iterations\n", sep = "")
  cat("\n")
  cat(strwrap(x$statement), sep = "\n")
  invisible(x)
}
