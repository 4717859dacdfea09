# anova() between fits with and without ageing of one network: the
# likelihood-ratio table of nested fits, in order of their parameters.

#' Likelihood-ratio tables for fits with ageing
#'
#' \code{anova(fit, fit_ageing, ...)} compares fits of one network made by
#' \code{estimate_alpha(d)} (no ageing) and \code{estimate_alpha(d, ageing =
#' )}, in the order of their numbers of parameters: each row after the first
#' gives the likelihood-ratio statistic against the row above,
#' \eqn{2(\ell - \ell_{above})}{2 (l - l_above)}, on the difference of their
#' degrees of freedom, referred to the \eqn{\chi^2}{chi^2} distribution. The
#' test holds where the row above is nested in the row: no ageing is a point
#' of every fit with ageing (\eqn{g = 1}), the power law of the clock
#' (\code{age_lambda = Inf}) is nested in the free bins (\code{age_lambda =
#' 0}) on the same bins and clock. Where it is not (other bins, another
#' clock) or a fit is penalised (\code{0 < age_lambda < Inf}, whose
#' statistic has no \eqn{\chi^2}{chi^2} law), the p-value is \code{NA};
#' the held-out comparison of \code{summary()} is the one to read then.
#' \code{anova(fit, attachment_function(d))} compares the power law with
#' attachment functions instead (see \code{\link{quorvel_attachment}}).
#'
#' @param object a fit of class \code{"quorvel_fit"} or \code{"quorvel_ageing"}.
#' @param ... further fits of the same network.
#' @return A data frame of class \code{"anova"}: \code{df}, \code{logLik},
#'   \code{LR}, \code{LR.df} and \code{p.value}, one row per fit.
#' @seealso \code{\link{quorvel_ageing}}, \code{\link{estimate_alpha}}
#' @examples
#' set.seed(1)
#' net <- simulate_attachment(1000, alpha = 1, edges_per_step = 3,
#'                            ageing = function(age) exp(-age / 100))
#' d <- attachment_data(net)
#' anova(estimate_alpha(d), estimate_alpha(d, ageing = TRUE, age_bins = 8, age_lambda = Inf),
#'       estimate_alpha(d, ageing = TRUE, age_bins = 8))
#' @name anova.quorvel_ageing
#' @export
anova.quorvel_ageing <- function(object, ...) ageing_anova(list(object, ...), sys.call())

ageing_anova <- function(fits, call) {
  ok <- vapply(fits, function(f) inherits(f, "quorvel_ageing") ||
                 (inherits(f, "quorvel_fit") && !is.null(f$events)), logical(1))
  if (length(fits) < 2 || !all(ok))
    input_error(paste("anova() of fits with ageing compares two or more fits of one network",
                      "from estimate_alpha(d) and estimate_alpha(d, ageing = ):",
                      "anova(estimate_alpha(d), estimate_alpha(d, ageing = TRUE))"), call)
  # The fit without ageing that each carries (or is) identifies the data.
  plain <- lapply(fits, function(f) if (inherits(f, "quorvel_ageing")) f$without else f)
  same <- vapply(plain, function(p) isTRUE(all.equal(p$alpha, plain[[1]]$alpha,
                                                     tolerance = 1e-12)) &&
                   identical(p$events, plain[[1]]$events), logical(1))
  if (!all(same)) input_error("the fits must be of the same network and offset", call)
  ll <- vapply(fits, function(f) as.numeric(stats::logLik(f)), 0)
  df <- vapply(fits, function(f) as.numeric(attr(stats::logLik(f), "df")), 0)
  order <- order(df)
  fits <- fits[order]
  ll <- ll[order]
  df <- df[order]
  n <- length(fits)
  lr <- c(NA_real_, pmax(0, 2 * diff(ll)))
  lr_df <- c(NA_real_, diff(df))
  nested <- c(NA, vapply(seq_len(n)[-1], function(i) nested_in(fits[[i - 1]], fits[[i]]),
                         logical(1)))
  p <- ifelse(!is.na(nested) & nested & lr_df > 0,
              stats::pchisq(lr, lr_df, lower.tail = FALSE), NA_real_)
  out <- data.frame(df = df, logLik = ll, LR = lr, LR.df = lr_df, p.value = p)
  rownames(out) <- make.unique(vapply(fits, ageing_model_words, ""), sep = " ")
  note <- paste("LR: 2 (logLik - logLik of the row above) on LR.df degrees of freedom;",
                "p-values only where the row above is nested in the row and neither is",
                "penalised")
  structure(out, heading = c("Attachment by degree, with and without ageing\n",
                             paste0(paste(strwrap(note), collapse = "\n"), "\n")),
            class = c("anova", "data.frame"))
}

#' @rdname anova.quorvel_ageing
#' @export
anova.quorvel_fit <- function(object, ...) {
  others <- list(...)
  if (length(others) && all(vapply(others, inherits, logical(1), "quorvel_ageing")))
    return(ageing_anova(c(list(object), others), sys.call()))
  attachment_anova(object, others, sys.call())
}

# Whether fit a is nested in fit b: no ageing in every fit with ageing not
# penalised, the power law of the clock in free bins of the same bins and
# clock.
nested_in <- function(a, b) {
  if (!inherits(b, "quorvel_ageing") || is_penalised(b)) return(FALSE)
  if (!inherits(a, "quorvel_ageing")) return(TRUE)
  if (is_penalised(a) || !identical(a$clock, b$clock) ||
      !isTRUE(all.equal(a$breaks, b$breaks))) return(FALSE)
  isTRUE(a$power) && !isTRUE(b$power)
}

ageing_model_words <- function(f) {
  if (!inherits(f, "quorvel_ageing")) return("no ageing")
  sprintf("%s, %d bins, %s", f$clock, length(f$breaks) + 1L,
          if (isTRUE(f$power)) "power law" else if (is_penalised(f))
            sprintf("lambda = %s", format(f$lambda, digits = 3)) else "free")
}
