# The size of the windows test (one alpha against one per window,
# estimate_alpha(d, windows = 4)) on seeded simulations with a constant
# alpha: without fitness, where the test holds its level, and with
# Gamma(2, 2) node fitness, which the model leaves out, at the data's offset
# and with the offset estimated.  5% nominal; at 400 fits 3-7% is within two
# binomial standard errors of it.
#
#   Rscript tools/windows-size.R [fits] [steps] [edges_per_step]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 2000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 3L

one <- function(seed, fitness, offset) {
  set.seed(seed)
  net <- simulate_attachment(steps, alpha = 1, edges_per_step = per_step,
                             fitness = if (fitness) function(n) stats::rgamma(n, 2, 2))
  d <- attachment_data(net)
  w <- suppressWarnings(estimate_alpha(d, windows = 4, offset = offset))
  isTRUE(w$test$p.value < 0.05)
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per case; alpha = 1, %d steps x %d edges, 4 windows\n\n", fits, steps,
            per_step))
cat("| fitness | offset | rejects at 5 % |\n|---|---|---|\n")
for (case in list(list(FALSE, NULL), list(FALSE, "estimate"), list(TRUE, NULL),
                  list(TRUE, "estimate"))) {
  r <- unlist(parallel::mclapply(seq_len(fits), one, fitness = case[[1]], offset = case[[2]],
                                 mc.cores = cores))
  cat(sprintf("| %s | %s | %.1f %% |\n", if (case[[1]]) "Gamma(2, 2)" else "none",
              if (is.null(case[[2]])) "the data's (1)" else "estimated", 100 * mean(r)))
}
