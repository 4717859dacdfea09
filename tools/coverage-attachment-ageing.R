# Coverage of the ageing function's 95% intervals in attachment_function(d,
# ageing = TRUE), whose standard errors are each conditional on the
# attachment values: on seeded networks simulated with ageing, the share of
# bins (with 50 events or more, the last, open bin left out) whose interval
# holds the truth at the bin's geometric middle relative to the first bin's;
# and the same for estimate_alpha(d, ageing = TRUE) on the same bins.
#
#   Rscript tools/coverage-attachment-ageing.R [fits] [steps] [edges_per_step]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 200L
steps <- if (length(args) >= 2) as.integer(args[2]) else 2000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 4L

cases <- list(list(name = "exp(-age/200)", g = function(a) exp(-a / 200)),
              list(name = "1/(age + 1)", g = function(a) 1 / (a + 1)))

covered <- function(tab, g) {
  first <- tab[1, ]
  rest <- tab[-1, ]
  rest <- rest[is.finite(rest$age_to) & rest$events >= 50, ]
  truth <- g(sqrt(rest$age_from * rest$age_to)) / g(sqrt(max(first$age_from, 0.5) * first$age_to))
  rest$conf.low <= truth & truth <= rest$conf.high
}

one <- function(seed, case) {
  set.seed(seed)
  d <- attachment_data(simulate_attachment(steps, alpha = 1, edges_per_step = per_step,
                                           ageing = case$g))
  af <- suppressWarnings(attachment_function(d, lambda = 1, ageing = TRUE, age_bins = 10))
  fa <- estimate_alpha(d, ageing = TRUE, age_breaks = af$breaks)
  c(attachment = mean(covered(ageing(af), case$g)), power = mean(covered(ageing(fa), case$g)))
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d networks per case; %d steps x %d edges, alpha = 1, 10 default bins, lambda = 1\n\n",
            fits, steps, per_step))
cat("| g | g's intervals cover, attachment function | the same, power law |\n|---|---|---|\n")
for (case in cases) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, case = case, mc.cores = cores))
  cat(sprintf("| %s | %.1f %% | %.1f %% |\n", case$name, 100 * mean(r[, "attachment"]),
              100 * mean(r[, "power"])))
}
