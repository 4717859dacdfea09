#' @section Threads:
#' The passes over steps and changes run on an OpenMP team: one thread per
#' processor by default, at most \env{OMP_NUM_THREADS} when it is set before R
#' starts, and at most \code{getOption("quorvel.threads")} when that is a
#' whole number of at least 1. Estimates from event statistics are the same
#' bit for bit at every team size. A call never asks for more threads than
#' the process may start (\code{ulimit -u}, counting the user's running
#' threads) or than the address space left (\code{ulimit -v}) holds stacks
#' for beside the memory the call needs: it then runs with fewer, down to
#' one, and says so with a message once per session. In a forked process
#' (the workers of \code{parallel::mclapply()}) every call runs on one
#' thread, and gives the results of a single-threaded run: the OpenMP
#' runtime's threads do not survive a fork.
#'
#' @keywords internal
#' @useDynLib quorvel, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef confint logLik nobs vcov
"_PACKAGE"
