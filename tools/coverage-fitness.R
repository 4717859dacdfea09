# Coverage of the 95% Wald interval of alpha with fitness on seeded
# simulations with Gamma(s, s) fitness (mean 1, shape s; 2 by default): for
# each true alpha, `fits` networks are simulated and fitted, the shape
# chosen by the marginal bound.  Reported beside it: the mean estimate with
# and without fitness, the spread of the chosen shape, how often it was at
# an end of the grid (after the grid's growth) and how often the held-out
# events preferred no fitness.  93-97% at 400 fits is within two binomial
# standard errors of 95%.
#
#   Rscript tools/coverage-fitness.R [fits] [steps] [edges_per_step] [shape]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 2000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 5L
true_shape <- if (length(args) >= 4) as.numeric(args[4]) else 2

one <- function(seed, alpha) {
  set.seed(seed)
  net <- simulate_attachment(steps, alpha = alpha, edges_per_step = per_step,
                             fitness = function(n) stats::rgamma(n, true_shape, true_shape))
  edge <- FALSE
  fit <- withCallingHandlers(estimate_fitness(attachment_data(net)), warning = function(w) {
    if (grepl("^the bound is highest at shape", conditionMessage(w))) edge <<- TRUE
    invokeRestart("muffleWarning")
  })
  w <- fit$alpha + c(-1, 1) * stats::qnorm(0.975) * sqrt(fit$variance)
  held <- unname(fit$heldout)
  c(covered = w[1] <= alpha && alpha <= w[2], estimate = fit$alpha,
    without = fit$without$alpha, shape = fit$shape, converged = fit$converged, edge = edge,
    prefers_none = isTRUE(held[2] > held[1]))
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per alpha; networks of %d steps x %d edges, Gamma(%g, %g) fitness\n\n",
            fits, steps, per_step, true_shape, true_shape))
cat(paste("| true alpha | Wald coverage | mean estimate | without fitness |",
          "shape chosen: median (quartiles) | at the grid's end | held-out prefers none |",
          "converged |\n"))
cat("|---|---|---|---|---|---|---|---|\n")
for (alpha in c(0.5, 1)) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, alpha = alpha,
                                         mc.cores = cores))
  q <- stats::quantile(r[, "shape"], c(0.5, 0.25, 0.75), names = FALSE)
  cat(sprintf("| %.1f | %.1f %% | %.4f | %.4f | %.3g (%.3g-%.3g) | %.1f %% | %.1f %% | %.0f %% |\n",
              alpha, 100 * mean(r[, "covered"]), mean(r[, "estimate"]), mean(r[, "without"]),
              q[1], q[2], q[3], 100 * mean(r[, "edge"]), 100 * mean(r[, "prefers_none"]),
              100 * mean(r[, "converged"])))
}
