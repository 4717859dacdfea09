# Coverage of alpha's 95% Wald interval in the fitness model with ageing
# (estimate_fitness(d, ageing = TRUE)), on seeded networks grown with
# Gamma(4, 4) fitness and ageing, `fits` per case, the shape given (4, the
# truth) and chosen by the bound.  At 400 fits a coverage's binomial
# standard error is about 1.1%.
#
#   Rscript tools/coverage-fitness-ageing.R [fits] [steps] [edges_per_step]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 2000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 4L

cases <- list(
  list(name = "exp(-age/200)", g = function(a) exp(-a / 200)),
  list(name = "1/(age + 1)", g = function(a) 1 / (a + 1)),
  list(name = "no ageing", g = function(a) rep(1, length(a))))

one <- function(seed, case, alpha, shape) {
  set.seed(seed)
  net <- simulate_attachment(steps, alpha = alpha, edges_per_step = per_step,
                             fitness = stats::rgamma(steps + 2, 4, 4), ageing = case$g)
  f <- suppressWarnings(estimate_fitness(attachment_data(net), shape = shape, ageing = TRUE))
  se <- sqrt(f$variance)
  c(covers = abs(f$alpha - alpha) <= stats::qnorm(0.975) * se, bias = (f$alpha - alpha) / se,
    shape = f$shape, converged = f$converged,
    without_covers = abs(f$without$alpha - alpha) <= stats::qnorm(0.975) *
      sqrt(f$without$variance))
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per case; networks of %d steps x %d edges, Gamma(4, 4) fitness, default bins\n\n",
            fits, steps, per_step))
cat(paste("| g | alpha | shape | interval covers | without fitness covers |",
          "mean (alpha-hat - alpha) / se | median shape | converged |\n",
          "|---|---|---|---|---|---|---|---|\n", sep = ""))
for (case in cases) for (alpha in c(0.5, 1)) for (shape in list(4, NULL)) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, case = case, alpha = alpha,
                                         shape = shape, mc.cores = cores))
  cat(sprintf("| %s | %.1f | %s | %.1f %% | %.1f %% | %.2f | %.2f | %.1f %% |\n", case$name, alpha,
              if (is.null(shape)) "chosen" else format(shape), 100 * mean(r[, "covers"]),
              100 * mean(r[, "without_covers"]), mean(r[, "bias"]),
              stats::median(r[, "shape"]), 100 * mean(r[, "converged"])))
}
