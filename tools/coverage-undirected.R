# Coverage of the 95% Wald and profile intervals of alpha on seeded
# undirected simulations (simulate_attachment(directed = FALSE), read as
# undirected): for each true alpha, `fits` networks of steps x
# edges_per_step edges.  93-97% at 400 fits is within two binomial
# standard errors of 95%.
#
#   Rscript tools/coverage-undirected.R [fits] [steps] [edges_per_step]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 20000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 5L

one <- function(seed, alpha) {
  set.seed(seed)
  fit <- estimate_alpha(attachment_data(simulate_attachment(steps, alpha = alpha,
                                                            edges_per_step = per_step,
                                                            directed = FALSE)))
  wald <- confint(fit)
  prof <- suppressWarnings(confint(fit, method = "profile"))
  c(wald = wald[1] <= alpha && alpha <= wald[2], profile = prof[1] <= alpha && alpha <= prof[2],
    estimate = fit$alpha, z = (fit$alpha - alpha) / sqrt(fit$variance))
}

cores <- max(1L, min(8L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per alpha; undirected networks of %d steps x %d edges\n\n", fits, steps,
            per_step))
cat("| true alpha | Wald coverage | profile coverage | mean estimate | sd of z |\n|---|---|---|---|---|\n")
for (alpha in c(0.5, 1)) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, alpha = alpha, mc.cores = cores))
  cat(sprintf("| %.1f | %.1f%% | %.1f%% | %.4f | %.3f |\n", alpha, 100 * mean(r[, "wald"]),
              100 * mean(r[, "profile"]), mean(r[, "estimate"]), stats::sd(r[, "z"])))
}
