#' Methods for fits of the fitness model
#'
#' \code{logLik()} gives the log-likelihood at the estimate (without the
#' prior) with a nominal number of parameters, \code{df}: alpha (for free
#' values, their effective number at the fit's \code{lambda} without
#' fitness, as \code{\link{attachment_function}} counts it) and the fitness
#' of every node that exists at some step with events (the prior shrinks
#' them, so the effective number is smaller); \code{AIC()} and
#' \code{BIC()} use it. \code{summary()} sets the fit beside the fit without
#' fitness (\code{estimate_alpha(d)}, or \code{attachment_function(d,
#' lambda)} at the same \code{lambda}): for the power law both alphas with
#' their standard errors, both log-likelihoods and, when the shape was
#' chosen from the data, both held-out log-likelihoods, the honest
#' comparison when a prior was fitted; where the held-out events are
#' predicted better without fitness, \code{print()} and \code{summary()}
#' say so in words. The likelihood-ratio statistic against no fitness and
#' its nominal degrees of freedom (\code{statistic}, \code{df}) are kept in
#' the summary but not printed: the prior shrinks the fitness, so they are
#' no test. \code{coef()} is \code{c(alpha = )}
#' and \code{vcov()} its variance, the inverse curvature of the profile
#' log-posterior; for free values \code{coef()} gives the values, named by
#' class value, and \code{vcov()} is an error. \code{tidy()} has one row per
#' node: \code{id}, \code{fitness}, \code{std.error} (see
#' \code{\link{estimate_fitness}}),
#' \code{events} and \code{in_degree} (its final in-degree), in node order;
#' sort it to find the fittest nodes. \code{glance()} has one row:
#' \code{nobs}, \code{logLik}, \code{AIC}, \code{BIC}, \code{df},
#' \code{shape}, \code{alpha}, \code{alpha_without} (\code{NA} for free
#' values), \code{lambda} (\code{NA} for the power law), and \code{heldout}
#' and \code{heldout_without} (\code{NA} when the shape was given).
#'
#' @param object,x a \code{"quorvel_fitness"} object from
#'   \code{\link{estimate_fitness}}, or its summary.
#' @param ... unused.
#' @name fitness-methods
#' @examples
#' fit <- estimate_fitness(attachment_data(growing_network))
#' summary(fit)
#' head(tidy(fit)[order(-tidy(fit)$fitness), ])
NULL

#' @rdname fitness-methods
#' @export
logLik.quorvel_fitness <- function(object, ...)
  structure(object$logLik, df = object$df, nobs = object$events, class = "logLik")

#' @rdname fitness-methods
#' @export
nobs.quorvel_fitness <- function(object, ...) object$events

#' @rdname fitness-methods
#' @export
coef.quorvel_fitness <- function(object, ...) {
  if (object$attachment == "free")
    return(stats::setNames(object$values, format(object$class_values)))
  c(alpha = object$alpha)
}

#' @rdname fitness-methods
#' @export
vcov.quorvel_fitness <- function(object, ...) {
  if (object$attachment == "free")
    input_error("vcov() is the variance of the power law's alpha: this fit has free values",
                sys.call())
  matrix(object$variance, 1, 1, dimnames = list("alpha", "alpha"))
}

# The held-out log-likelihoods of the chosen shape and of no fitness (NA
# where the shape was given).
fitness_heldout <- function(x) unname(x$heldout)

#' @rdname fitness-methods
#' @export
summary.quorvel_fitness <- function(object, ...) {
  held <- fitness_heldout(object)
  table <- data.frame(logLik = c(object$logLik, object$without$logLik), heldout = held,
                      row.names = c("with fitness", "without fitness"))
  if (object$attachment == "power")
    table <- cbind(data.frame(alpha = c(object$alpha, object$without$alpha),
                              std.error = variance_root(c(object$variance,
                                                          object$without$variance))),
                   table)
  statistic <- 2 * (object$logLik - object$without$logLik)
  structure(list(table = table, shape = object$shape, chosen = !is.null(object$shape_selection),
                 select = object$select, model = attachment_name(object),
                 statistic = statistic,
                 df = object$df - (if (object$attachment == "free") object$without$df else 1L),
                 verdict = heldout_verdict(object), ageing = !is.null(object$clock),
                 call = object$call),
            class = "summary.quorvel_fitness")
}

#' @rdname fitness-methods
#' @export
print.summary.quorvel_fitness <- function(x, ...) {
  cat("Fitness model, ", x$model, ", Gamma prior of shape ", format(x$shape, digits = 4),
      if (x$chosen) paste0(" (chosen by ", selection_name(x$select), ")"), "\n\n", sep = "")
  print(format(x$table, digits = 8), quote = FALSE)
  # The likelihood ratio against no fitness is no test (the prior shrinks
  # the fitness, and its nominal df count every node): left in the object,
  # not printed.
  if (is.finite(x$shape) && !isTRUE(x$ageing))
    cat("\n", paste(strwrap(paste("With a prior on the fitness, the held-out log-likelihoods",
                                  "are the fair comparison (the likelihood ratio is no test:",
                                  "the prior shrinks the fitness).")), collapse = "\n"),
        "\n", sep = "")
  if (is.finite(x$shape) && isTRUE(x$ageing))
    cat("\n", paste(strwrap(paste("With ageing, most held-out events go to nodes first seen",
                                  "after the cut, scored at the prior's mean fitness, while",
                                  "degree learns from their events in the held-out steps: the",
                                  "held-out comparison understates what fitness adds, and the",
                                  "likelihood ratio is no test (the prior shrinks the",
                                  "fitness).")), collapse = "\n"),
        "\n", sep = "")
  if (!is.null(x$verdict)) cat("\n", paste(strwrap(x$verdict), collapse = "\n"), "\n", sep = "")
  invisible(x)
}

#' @rdname fitness-methods
#' @export
tidy.quorvel_fitness <- function(x, ...) {
  data.frame(id = names(x$fitness), fitness = unname(x$fitness),
             std.error = unname(x$std.error),
             events = x$node_events, in_degree = x$node_in_degree,
             stringsAsFactors = FALSE)
}

#' @rdname fitness-methods
#' @export
glance.quorvel_fitness <- function(x, ...) {
  ll <- logLik(x)
  held <- fitness_heldout(x)
  data.frame(nobs = x$events, logLik = as.numeric(ll), AIC = stats::AIC(ll),
             BIC = stats::BIC(ll), df = x$df, shape = x$shape,
             alpha = if (x$attachment == "power") x$alpha else NA_real_,
             alpha_without = if (x$attachment == "power") x$without$alpha else NA_real_,
             lambda = if (x$attachment == "free") x$lambda else NA_real_,
             heldout = held[1], heldout_without = held[2])
}

# The attachment function's form, in words.
attachment_name <- function(x) {
  if (!is.null(x$clock))
    return(sprintf("k^alpha g(%s), g %s over %d bins", x$clock,
                   if (isTRUE(x$power)) "a power law" else "piecewise constant",
                   length(x$breaks) + 1L))
  if (x$attachment == "power") return("A(k) = k^alpha")
  sprintf("free A(k) (roughness penalty lambda = %s)", format(x$lambda, digits = 3))
}

# The square root of a variance, NaN (without a warning) where it is
# negative, as an information that is not positive makes it.
variance_root <- function(v) sqrt(ifelse(v >= 0, v, NaN))
