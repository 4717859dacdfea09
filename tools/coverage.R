# Coverage of the 95% Wald and profile-likelihood intervals on seeded
# simulations: for each true alpha, `fits` networks are simulated, fitted
# and both intervals checked for the true value.  A well-calibrated
# interval covers in about 95% of fits (93-97% at 400 fits is within two
# binomial standard errors, 1.1%, of 95%).
#
#   Rscript tools/coverage.R [fits] [steps] [edges_per_step]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 1000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 2L

one <- function(seed, alpha) {
  set.seed(seed)
  net <- simulate_attachment(steps, alpha = alpha, edges_per_step = per_step)
  fit <- suppressWarnings(estimate_alpha(attachment_data(net)))
  w <- confint(fit)
  p <- suppressWarnings(confint(fit, method = "profile"))
  c(wald = w[1] <= alpha && alpha <= w[2],
    profile = isTRUE(p[1] <= alpha && alpha <= p[2]),
    estimate = fit$alpha)
}

cores <- max(1L, min(8L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per alpha; networks of %d steps x %d edges\n\n", fits, steps, per_step))
cat("| true alpha | Wald coverage | profile coverage | mean estimate |\n|---|---|---|---|\n")
for (alpha in c(0.5, 1, 1.5)) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, alpha = alpha,
                                         mc.cores = cores))
  cat(sprintf("| %.1f | %.1f %% | %.1f %% | %.4f |\n", alpha, 100 * mean(r[, "wald"]),
              100 * mean(r[, "profile"]), mean(r[, "estimate"])))
}
