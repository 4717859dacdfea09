# Methods for "quorvel_fit", following the conventions of R's modelling
# functions: coef() and vcov() give the estimate and its 1 x 1 variance
# matrix, confint() a Wald interval, nobs() the number of events.

print.quorvel_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Preferential-attachment exponent (maximum likelihood)\n\n")
  if (!is.null(x$call))
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  ci <- confint(x)
  cat("alpha:          ", format(x$alpha, digits = digits), "\n", sep = "")
  cat("std. error:     ", format(sqrt(x$variance), digits = digits), "\n", sep = "")
  cat("variance:       ", format(x$variance, digits = digits), "\n", sep = "")
  cat("95% interval:   [", format(ci[1], digits = digits), ", ",
      format(ci[2], digits = digits), "]  (Wald)\n", sep = "")
  cat("steps: ", x$steps, ", classes: ", x$classes, ", events: ",
      format(x$events), "\n", sep = "")
  invisible(x)
}

coef.quorvel_fit <- function(object, ...) c(alpha = object$alpha)

vcov.quorvel_fit <- function(object, ...) {
  matrix(object$variance, 1, 1, dimnames = list("alpha", "alpha"))
}

nobs.quorvel_fit <- function(object, ...) object$events

confint.quorvel_fit <- function(object, parm, level = 0.95, ...) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      level <= 0 || level >= 1)
    stop("level must be a single number between 0 and 1", call. = FALSE)
  if (!missing(parm) && !identical(parm, "alpha") && !identical(parm, 1) &&
      !identical(parm, 1L))
    stop("the only parameter is alpha", call. = FALSE)
  a <- (1 - level) / 2
  z <- stats::qnorm(c(a, 1 - a))
  ci <- object$alpha + z * sqrt(object$variance)
  pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                      digits = 3), "%")
  matrix(ci, 1, 2, dimnames = list("alpha", pct))
}

summary.quorvel_fit <- function(object, ...) {
  se <- sqrt(object$variance)
  null <- c(1, 0)
  z <- (object$alpha - null) / se
  tests <- cbind(null = null, z = z, p.value = 2 * stats::pnorm(-abs(z)))
  rownames(tests) <- c("alpha = 1 (linear attachment)", "alpha = 0 (uniform)")
  structure(list(call = object$call,
                 coefficients = cbind(Estimate = object$alpha,
                                      `Std. Error` = se),
                 tests = tests,
                 confint = confint(object),
                 steps = object$steps, classes = object$classes,
                 events = object$events),
            class = "summary.quorvel_fit")
}

print.summary.quorvel_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                      ...) {
  cat("Preferential-attachment exponent (maximum likelihood)\n\n")
  if (!is.null(x$call))
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  coefs <- x$coefficients
  rownames(coefs) <- "alpha"
  print(coefs, digits = digits)
  cat("\nWald tests:\n")
  stats::printCoefmat(x$tests, digits = digits, has.Pvalue = TRUE,
                      P.values = TRUE, cs.ind = integer(), tst.ind = 2L,
                      zap.ind = 1L)
  cat("\n95% Wald interval: [", format(x$confint[1], digits = digits), ", ",
      format(x$confint[2], digits = digits), "]\n", sep = "")
  cat("steps: ", x$steps, ", classes: ", x$classes, ", events: ",
      format(x$events), "\n", sep = "")
  invisible(x)
}
