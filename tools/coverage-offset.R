# Coverage of the 95% intervals of alpha with the offset k0 estimated
# (estimate_alpha(d, offset = "estimate")) on seeded simulations: for each
# true (alpha, k0), `fits` networks are simulated and fitted, and the Wald
# and profile intervals of alpha, and the Wald interval of k0, checked for
# the true values, with the profile interval of k0 and the sizes of the Wald
# and likelihood-ratio tests of the true alpha and how often the fit warned
# that the offset is poorly determined; beside them, how often the interval
# at the fixed offset 1 covers alpha.  At 400 fits, 93-97% is within two
# binomial standard errors of 95%, and 3-7% of 5%.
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
  w <- confint(fit, method = "wald")
  p <- suppressWarnings(confint(fit, method = "profile"))
  fixed <- confint(suppressWarnings(estimate_alpha(d, offset = 1)))
  v <- vcov(fit)
  # The tests of the true alpha: Wald, and likelihood-ratio with the offset
  # free under the null.
  z <- (fit$alpha - alpha) / sqrt(v[1, 1])
  null <- quorvel:::fit_loglik_at(alpha, fit)$loglik
  lr <- 2 * (as.numeric(logLik(fit)) - null)
  inside <- function(ci) isTRUE(ci[1] <= offset && offset <= ci[2])
  c(wald = isTRUE(w["alpha", 1] <= alpha && alpha <= w["alpha", 2]),
    profile = isTRUE(p["alpha", 1] <= alpha && alpha <= p["alpha", 2]),
    offset = inside(w["offset", ]), offset_profile = inside(p["offset", ]),
    fixed = fixed[1] <= alpha && alpha <= fixed[2],
    wald_rejects = abs(z) > stats::qnorm(0.975),
    lr_rejects = lr > stats::qchisq(0.95, 1),
    poorly = abs(v[1, 2] / sqrt(v[1, 1] * v[2, 2])) > 0.97 || sqrt(v[2, 2]) > fit$offset,
    alpha_hat = fit$alpha, offset_hat = fit$offset)
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d fits per case; networks of %d steps x %d edges\n\n", fits, steps, per_step))
cat(paste0("| alpha | k0 | alpha Wald | alpha profile | k0 Wald (log) | k0 profile | ",
          "size Wald | size LR | warned | alpha at k0 = 1 | median alpha-hat | median k0-hat |\n",
          "|---|---|---|---|---|---|---|---|---|---|---|---|\n"))
for (case in list(c(0.8, 0.3), c(0.8, 1), c(1, 5), c(1, 20), c(0, 1))) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, alpha = case[1],
                                         offset = case[2], mc.cores = cores))
  # (NA where the information was not positive definite: left out.)
  pct <- function(x) sprintf("%.1f %%", 100 * mean(x, na.rm = TRUE))
  cat(sprintf("| %.1f | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %.3f | %.3f |\n",
              case[1], case[2], pct(r[, "wald"]), pct(r[, "profile"]), pct(r[, "offset"]),
              pct(r[, "offset_profile"]), pct(r[, "wald_rejects"]), pct(r[, "lr_rejects"]),
              pct(r[, "poorly"]), pct(r[, "fixed"]),
              stats::median(r[, "alpha_hat"]), stats::median(r[, "offset_hat"])))
}
