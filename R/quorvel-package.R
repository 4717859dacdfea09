#' @keywords internal
#' @useDynLib quorvel, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef confint nobs vcov
"_PACKAGE"
