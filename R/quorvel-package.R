#' @section Threads:
#' The passes over steps and changes run on an OpenMP team of half the
#' processors by default (rounded down, at least one), which leaves room
#' for other work: a parallel step waits for its slowest thread, and a
#' team of every processor slows down many times over when another process
#' keeps one core busy. \code{options(quorvel.threads = n)} sets the team
#' for the session (a whole number of at least 1, or \code{NULL} for the
#' default; anything else is an error), and \env{OMP_NUM_THREADS} sets it
#' where the option is not set. Estimates from event statistics are the
#' same bit for bit at every team size. A call never asks for more threads
#' than the processors the process may run on, than the process may start
#' (\code{ulimit -u}, counting the user's running threads) or than the
#' address space left (\code{ulimit -v}) holds stacks for beside the memory
#' the call needs: it then runs with fewer, down to one, and says so with a
#' message once per session. In a forked process (the workers of
#' \code{parallel::mclapply()}) every call runs on one thread, and gives the
#' results of a single-threaded run: the OpenMP runtime's threads do not
#' survive a fork.
#'
#' @keywords internal
#' @useDynLib quorvel, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef confint fitted logLik nobs residuals simulate vcov
"_PACKAGE"
