# How often summary()'s checks of a single alpha prefer the richer model
# when the power law holds exactly (a false alarm), and how often when it
# does not: seeded simulations, `fits` networks per case, each check and
# "any of them".  Under the power law the windows test's nominal level is
# 5%; the shape's verdict rests on a Bonferroni bound and the fitness on a
# held-out gain of 2, which set no level; ageing's likelihood-ratio test
# is at 5% too.  At 400 fits a rate's binomial
# standard error is at most 2.5%.
#
#   Rscript tools/checks-size.R [fits] [steps] [edges_per_step]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 2000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 5L

cases <- list(
  "power law, alpha = 1" = function() simulate_attachment(steps, alpha = 1, edges_per_step = per_step),
  "power law, alpha = 0.5" = function() simulate_attachment(steps, alpha = 0.5, edges_per_step = per_step),
  "alpha from 0.7 to 1.3" = function()
    simulate_attachment(steps, alpha = seq(0.7, 1.3, length.out = steps),
                        edges_per_step = per_step),
  "ageing exp(-age/200)" = function()
    simulate_attachment(steps, alpha = 1, edges_per_step = per_step,
                        ageing = function(a) exp(-a / 200)),
  "Gamma(1) fitness" = function()
    simulate_attachment(steps, alpha = 1, edges_per_step = per_step,
                        fitness = stats::rgamma(steps + 2, 1, 1)))

one <- function(seed, make) {
  set.seed(seed)
  fit <- estimate_alpha(attachment_data(make()))
  checks <- summary(fit, checks = TRUE)$checks
  c(stats::setNames(checks$disagrees, c("windows", "shape", "fitness", "ageing")),
    any = any(checks$disagrees, na.rm = TRUE))
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per case; networks of %d steps x %d edges\n\n", fits, steps, per_step))
cat(paste("| case | windows rejects | shape departs | fitness preferred | ageing rejects | any |\n",
          "|---|---|---|---|---|---|\n", sep = ""))
for (name in names(cases)) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, make = cases[[name]],
                                         mc.cores = cores))
  pct <- function(v) sprintf("%.1f %%", 100 * mean(v, na.rm = TRUE))
  cat(sprintf("| %s | %s | %s | %s | %s | %s |\n", name, pct(r[, "windows"]), pct(r[, "shape"]),
              pct(r[, "fitness"]), pct(r[, "ageing"]), pct(r[, "any"])))
}
