# The size of anova()'s likelihood-ratio test of the power law against the
# attachment function with lambda chosen by held-out likelihood, and how
# often print() of that attachment function says it departs from the power
# law, on seeded simulations of an exact power law (d + k0)^alpha read at
# the data's offset 1: `fits` networks per case.  At k0 = 0.3 the power law
# at offset 1 is the wrong one, and only the verdict (against the power law
# with the offset estimated) is judged.  The test's nominal level is 5%; at 400 fits 3-7% is within two
# binomial standard errors of it.
#
#   Rscript tools/anova-size.R [fits] [steps] [edges_per_step]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 2000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 3L

one <- function(seed, alpha, offset) {
  set.seed(seed)
  d <- attachment_data(simulate_attachment(steps, alpha = alpha, edges_per_step = per_step,
                                           offset = offset))
  af <- suppressWarnings(attachment_function(d))
  a <- suppressWarnings(anova(estimate_alpha(d), af))
  p <- a$p.value[2]
  c(rejects = isTRUE(p < 0.05), infinite = is.infinite(af$lambda),
    departs = grepl("^The fit departs", quorvel:::departure(af)))
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per alpha; power-law networks of %d steps x %d edges\n\n", fits, steps,
            per_step))
cat(paste("| alpha | k0 | anova p < 0.05 | lambda chosen Inf | print says it departs |\n",
          "|---|---|---|---|---|\n", sep = ""))
for (case in list(c(0.5, 1), c(1, 1), c(1, 0.3))) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, alpha = case[1], offset = case[2],
                                         mc.cores = cores))
  cat(sprintf("| %.1f | %.1f | %.1f %% | %.1f %% | %.1f %% |\n", case[1], case[2],
              100 * mean(r[, "rejects"]), 100 * mean(r[, "infinite"]),
              100 * mean(r[, "departs"])))
}
