# Coverage of alpha's 95% Wald interval with the ageing function estimated
# (estimate_alpha(d, ageing = )), on seeded networks simulated with ageing,
# `fits` per case; and the size of the likelihood-ratio test of no ageing
# where there is none.  At 400 fits a coverage's binomial standard error
# is about 1.1%, so 93-97% is within two of the nominal 95%.
#
#   Rscript tools/coverage-ageing.R [fits] [steps] [edges_per_step]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 2000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 4L

cases <- list(
  list(name = "no ageing, age clock", g = function(a) rep(1, length(a)), clock = "age"),
  list(name = "exp(-age/200)", g = function(a) exp(-a / 200), clock = "age"),
  list(name = "exp(-age/50)", g = function(a) exp(-a / 50), clock = "age"),
  list(name = "1/(age + 1)", g = function(a) 1 / (a + 1), clock = "age"),
  list(name = "exp(-recency/100)", g = function(a) exp(-a / 100), clock = "recency"))

one <- function(seed, case, alpha) {
  set.seed(seed)
  net <- simulate_attachment(steps, alpha = alpha, edges_per_step = per_step, ageing = case$g,
                             clock = case$clock)
  f <- estimate_alpha(attachment_data(net), ageing = case$clock)
  ci <- confint(f, "alpha")
  c(covers = ci[1] <= alpha && alpha <= ci[2], rejects = quorvel:::ageing_lr(f)$p.value < 0.05,
    without_covers = {
      w <- confint(f$without)
      w[1] <= alpha && alpha <= w[2]
    }, bias = (f$alpha - alpha) / sqrt(f$variance))
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per case; networks of %d steps x %d edges, 30 default bins\n\n", fits,
            steps, per_step))
cat(paste("| g | alpha | interval covers | without ageing covers | LR test of no ageing",
          "rejects | mean (alpha-hat - alpha) / se |\n|---|---|---|---|---|---|\n"))
for (case in cases) for (alpha in c(0.5, 1)) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, case = case, alpha = alpha,
                                         mc.cores = cores))
  cat(sprintf("| %s (%s) | %.1f | %.1f %% | %.1f %% | %.1f %% | %.2f |\n", case$name, case$clock,
              alpha, 100 * mean(r[, "covers"]), 100 * mean(r[, "without_covers"]),
              100 * mean(r[, "rejects"]), mean(r[, "bias"])))
}
