# The registered routine itself, bypassing any R-level argument handling, so
# that these tests pin down the native contract.  With QUORVEL_GCTORTURE=true
# (make check-gctorture) every call runs under gctorture(TRUE): the garbage
# collector runs at each allocation, so an unprotected object is found.
core <- function(class_totals, class_sizes, step_events, class_values) {
  if (identical(Sys.getenv("QUORVEL_GCTORTURE"), "true")) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
  }
  .Call(quorvel:::quorvel_estimate_alpha_core,
        class_totals, class_sizes, step_events, class_values)
}

# The one-step, two-class problem used by the closed-form cases: both classes
# hold one member and the single event is split fractionally between them.
one_step <- function(class_totals, class_values) {
  core(class_totals, matrix(c(1, 1), 1), 1, class_values)
}

# Score and information written directly from the log-likelihood
#   l(alpha) = alpha sum_j Z_j ln k_j - sum_t m_t ln(sum_j n_tj k_j^alpha),
# vectorised over steps with matrix products; independent of the C++ loops.
reference_score <- function(alpha, Z, n, m, k) {
  w <- n %*% (k^alpha)
  sum(Z * log(k)) - sum(m * (n %*% (k^alpha * log(k))) / w)
}
reference_information <- function(alpha, Z, n, m, k) {
  s0 <- n %*% (k^alpha)
  s1 <- n %*% (k^alpha * log(k))
  s2 <- n %*% (k^alpha * log(k)^2)
  sum(m * (s2 * s0 - s1^2) / s0^2)
}

# A random problem of T steps and K classes with counts drawn from the model's
# own shape (sizes, events) and class totals consistent with them.
random_problem <- function(steps, classes, seed) {
  set.seed(seed)
  n <- matrix(rpois(steps * classes, 3), steps, classes)
  m <- rpois(steps, 2) + 1
  k <- seq_len(classes)
  p <- n * rep(k^0.8, each = steps)
  p <- p / rowSums(p)
  Z <- colSums(m * p) + runif(classes, 0, 0.5)
  list(Z = Z, n = n, m = m, k = k)
}

# Runs R code in a fresh R process with the given environment and returns
# what it printed with dput(); the package is found on the current library
# path, so this works from R CMD check's private library as well.
run_in_subprocess <- function(code, env = character()) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- system2(rscript, c("--vanilla", shQuote(script)),
                 env = c(paste0("R_LIBS=", libs), env),
                 stdout = TRUE, stderr = TRUE)
  eval(parse(text = out))
}

# Each case is list(<quoted call>, <message>): evaluated in `env`, the call
# must fail with an input error of exactly that message.
expect_input_errors <- function(cases, env = parent.frame()) {
  for (case in cases) {
    err <- tryCatch(eval(case[[1]], env), error = identity)
    expect_s3_class(err, "quorvel_input_error")
    expect_identical(conditionMessage(err), case[[2]])
  }
}
