# Coverage of the 95% intervals of alpha with the offset k0 estimated
# (estimate_alpha(d, offset = "estimate")) on seeded simulations: for each
# true (alpha, k0), `fits` networks are simulated and fitted, and the Wald
# and profile intervals of alpha, and the Wald interval of k0, checked for
# the true values; beside them, how often the interval at the fixed offset 1
# covers alpha.  At 400 fits, 93-97% is within two binomial standard errors
# of 95%.
#
#   Rscript tools/coverage-offset.R [fits] [steps] [edges_per_step]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 2000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 3L

one <- function(seed, alpha, offset) {
  set.seed(seed)
  net <- simulate_attachment(steps, alpha = alpha, edges_per_step = per_step, offset = offset)
  d <- attachment_data(net)
  fit <- suppressWarnings(estimate_alpha(d, offset = "estimate"))
  w <- confint(fit)
  p <- suppressWarnings(confint(fit, method = "profile"))
  fixed <- confint(suppressWarnings(estimate_alpha(d, offset = 1)))
  c(wald = w["alpha", 1] <= alpha && alpha <= w["alpha", 2],
    profile = isTRUE(p["alpha", 1] <= alpha && alpha <= p["alpha", 2]),
    offset = w["offset", 1] <= offset && offset <= w["offset", 2],
    fixed = fixed[1] <= alpha && alpha <= fixed[2],
    alpha_hat = fit$alpha, offset_hat = fit$offset)
}

cores <- max(1L, min(8L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per case; networks of %d steps x %d edges\n\n", fits, steps, per_step))
cat(paste("| alpha | k0 | alpha Wald | alpha profile | k0 Wald | alpha at k0 = 1 |",
          "median alpha-hat | median k0-hat |\n|---|---|---|---|---|---|---|---|\n"))
for (case in list(c(0.8, 0.3), c(0.8, 1), c(1, 5))) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, alpha = case[1],
                                         offset = case[2], mc.cores = cores))
  cat(sprintf("| %.1f | %.1f | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.3f | %.3f |\n",
              case[1], case[2], 100 * mean(r[, "wald"]), 100 * mean(r[, "profile"]),
              100 * mean(r[, "offset"]), 100 * mean(r[, "fixed"]),
              stats::median(r[, "alpha_hat"]), stats::median(r[, "offset_hat"])))
}
