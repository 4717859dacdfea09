# Coverage of the attachment function's pointwise 95% intervals on seeded
# simulations of a known attachment: linear up to in-degree 29 and flat
# beyond (A(d) = min(d + 1, 30)), or a power law (d + 1)^alpha.  For each
# network the attachment function is fitted with lambda chosen by held-out
# likelihood and a bootstrap band of B replicates, and four intervals are
# checked for the true value at every class with events:
#   information: A exp(+-z se / A), against A_true / A_true(reference);
#   percentile: the replicates' 2.5% and 97.5% quantiles of ln A (each at an
#     event-weighted geometric mean of 1), against the true ln A centred so;
#   basic: the percentile band reflected about the estimate, 2 ln A-hat -
#     q(97.5%) to 2 ln A-hat - q(2.5%), which carries the bootstrap's
#     estimate of the penalty's bias;
#   moved (the band attachment_function() returns): the information
#     interval moved by the bootstrap's estimate of the bias, the median of
#     the replicates less the estimate, relative to the reference.
# Reported: coverage over the classes with events (each class counted once,
# and weighted by its events), and at the bend (in-degrees 20 to 40).
#
#   Rscript tools/coverage-attachment-band.R [fits] [B] [steps] [edges_per_step] [shape]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
B <- if (length(args) >= 2) as.integer(args[2]) else 100L
steps <- if (length(args) >= 3) as.integer(args[3]) else 2000L
per_step <- if (length(args) >= 4) as.integer(args[4]) else 3L
shape <- if (length(args) >= 5) args[5] else "bend"
truth <- if (shape == "bend") function(d) pmin(d + 1, 30) else function(d) (d + 1)^1

one <- function(seed) {
  set.seed(seed)
  net <- simulate_attachment(steps, edges_per_step = per_step, attachment = truth)
  d <- attachment_data(net)
  af <- suppressWarnings(attachment_function(d, band = "bootstrap", B = B))
  use <- d$class_totals > 0 & is.finite(af$values) & af$values > 0
  here <- quorvel:::centred_logs(af)$values
  shift <- log(af$values) - here
  lo <- log(af$band$replicate_lower) - shift
  hi <- log(af$band$replicate_upper) - shift
  w <- quorvel:::event_weights(af$values, d$class_totals)
  true_log <- log(truth(d$degrees))
  centred <- true_log - sum(w * true_log) / sum(w)
  bounds <- quorvel:::attachment_bounds(af, 0.95)
  at_ref <- exp(true_log - true_log[af$reference])
  inside <- function(x, a, b) !is.na(a) & !is.na(b) & a <= x & x <= b
  info <- inside(at_ref, bounds$lower, bounds$upper)
  pct <- inside(centred, lo, hi)
  basic <- inside(centred, 2 * here - hi, 2 * here - lo)
  # The information interval moved by the bootstrap's estimate of the
  # penalty's bias (the replicates' median less the estimate), both relative
  # to the reference.
  # (the band that attachment_function() returns)
  moved <- inside(at_ref, af$band$lower, af$band$upper)
  keep <- use & seq_along(use) != af$reference & is.finite(af$std_error)
  bend <- keep & d$degrees >= 20 & d$degrees <= 40
  z <- d$class_totals
  f <- function(x, m, wt = rep(1, length(x))) if (any(m)) sum(x[m] * wt[m]) / sum(wt[m]) else NA
  c(info = f(info, keep), info_w = f(info, keep, z), pct = f(pct, keep), pct_w = f(pct, keep, z),
    basic = f(basic, keep), basic_w = f(basic, keep, z), moved = f(moved, keep),
    moved_w = f(moved, keep, z), info_bend = f(info, bend), pct_bend = f(pct, bend),
    basic_bend = f(basic, bend), moved_bend = f(moved, bend), lambda = af$lambda)
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, mc.cores = cores))
cat(sprintf("%d fits, B = %d, %d steps x %d edges, attachment %s; lambda chosen Inf in %.1f %%\n\n",
            fits, B, steps, per_step, shape, 100 * mean(is.infinite(r[, "lambda"]))))
m <- function(x) sprintf("%.1f %%", 100 * mean(x, na.rm = TRUE))
cat("| interval | classes | classes, by events | in-degrees 20-40 |\n|---|---|---|---|\n")
cat(sprintf("| information | %s | %s | %s |\n", m(r[, "info"]), m(r[, "info_w"]), m(r[, "info_bend"])))
cat(sprintf("| percentile bootstrap | %s | %s | %s |\n", m(r[, "pct"]), m(r[, "pct_w"]),
            m(r[, "pct_bend"])))
cat(sprintf("| basic bootstrap | %s | %s | %s |\n", m(r[, "basic"]), m(r[, "basic_w"]),
            m(r[, "basic_bend"])))
cat(sprintf("| information moved by the bootstrap's bias | %s | %s | %s |\n", m(r[, "moved"]),
            m(r[, "moved_w"]), m(r[, "moved_bend"])))
