# Coverage of alpha's 95% Wald interval with the ageing function estimated
# (estimate_alpha(d, ageing = )), on seeded networks simulated with ageing,
# `fits` per case; and the size of the likelihood-ratio test of no ageing
# where there is none.  At 400 fits a coverage's binomial standard error
# is about 1.1%, so 93-97% is within two of the nominal 95%.
#
#   Rscript tools/coverage-ageing.R [fits] [steps] [edges_per_step] [age_lambda]
#
# age_lambda: 0 (free bins, the default), a number, Inf, or "chosen"
# (age_lambda = NULL, chosen by held-out likelihood); with a penalty the
# table adds how often each kind of penalty was used, and the LR column
# (no test for a penalised fit) counts the held-out comparison preferring
# ageing instead.
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 2000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 4L
lambda_arg <- if (length(args) >= 4) args[4] else "0"
age_lambda <- if (lambda_arg == "chosen") NULL else as.numeric(lambda_arg)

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
  f <- estimate_alpha(attachment_data(net), ageing = case$clock, age_lambda = age_lambda)
  ci <- confint(f, "alpha")
  p <- quorvel:::ageing_lr(f)$p.value
  held <- unname(f$heldout)
  c(covers = ci[1] <= alpha && alpha <= ci[2],
    rejects = if (!is.na(p)) p < 0.05 else length(held) == 2 && held[1] > held[2],
    free = f$lambda == 0, power = is.infinite(f$lambda),
    gain2 = length(held) == 2 && held[1] > held[2] + 2,
    without_covers = {
      w <- confint(f$without)
      w[1] <= alpha && alpha <= w[2]
    }, bias = (f$alpha - alpha) / sqrt(f$variance))
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per case; networks of %d steps x %d edges, 30 default bins, age_lambda %s\n\n",
            fits, steps, per_step, lambda_arg))
cat(paste("| g | alpha | interval covers | without ageing covers | LR test of no ageing",
          "rejects (penalised: held-out prefers ageing) | mean (alpha-hat - alpha) / se |",
          "held-out gain > 2 | lambda 0 / Inf / between |\n|---|---|---|---|---|---|---|---|\n"))
for (case in cases) for (alpha in c(0.5, 1)) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, case = case, alpha = alpha,
                                         mc.cores = cores))
  cat(sprintf(paste("| %s (%s) | %.1f | %.1f %% | %.1f %% | %.1f %% | %.2f | %.1f %% |",
                    "%.0f / %.0f / %.0f %% |\n"),
              case$name, case$clock, alpha, 100 * mean(r[, "covers"]),
              100 * mean(r[, "without_covers"]), 100 * mean(r[, "rejects"]), mean(r[, "bias"]),
              100 * mean(r[, "gain2"]),
              100 * mean(r[, "free"]), 100 * mean(r[, "power"]),
              100 * mean(!r[, "free"] & !r[, "power"])))
}
