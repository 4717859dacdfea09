#' @keywords internal
#' @useDynLib quorvel, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef confint logLik nobs vcov
"_PACKAGE"
