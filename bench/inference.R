# Benchmark of the likelihood-based inference on simulated networks
# (alpha = 1, 10 edges per step): the profile-likelihood interval and the
# attachment function beside the estimate they start from: lambda chosen by
# held-out likelihood (the default), lambda fixed at the chosen value, and
# the free values (lambda = 0) on 100 logarithmic bins; and the offset
# estimated against the estimate at a fixed offset, side by side over five
# alternating repetitions (median ratio and its range); and alpha in 20
# windows against one estimate.  Run with
# `make bench-inference`; QUORVEL_BENCH_MAX_EDGES caps the sizes (1e7).
suppressMessages(library(quorvel))
max_edges <- as.numeric(Sys.getenv("QUORVEL_BENCH_MAX_EDGES", "1e7"))
secs <- function(expr) system.time(expr)[["elapsed"]]
cat("| edges | classes | estimate_alpha | confint profile | lambda chosen | candidates | chosen | lambda fixed | iterations | converged |\n")
cat("|---|---|---|---|---|---|---|---|---|---|\n")
for (edges in c(1e5, 1e6, 1e7)) {
  if (edges > max_edges) break
  set.seed(1)
  net <- simulate_attachment(edges / 10, alpha = 1, edges_per_step = 10)
  d <- attachment_data(net)
  t_fit <- secs(fit <- estimate_alpha(d))
  t_prof <- secs(ci <- confint(fit, method = "profile"))
  t_chosen <- secs(af <- suppressWarnings(attachment_function(d)))
  # A fixed finite lambda: the chosen one, or the largest finite candidate
  # when the power law won.
  fixed <- if (is.finite(af$lambda)) af$lambda else max(af$lambda_grid$lambda[-nrow(af$lambda_grid)])
  t_fixed <- secs(pf <- suppressWarnings(attachment_function(d, lambda = fixed)))
  cat(sprintf("| %.0e | %d | %.2f s | %.2f s | %.2f s | %d | %s | %.2f s (lambda %s) | %d | %s |\n",
              edges, length(d$class_values), t_fit, t_prof, t_chosen, nrow(af$lambda_grid),
              format(af$lambda, digits = 3), t_fixed, format(fixed, digits = 3),
              pf$iterations, pf$converged))
  b <- attachment_data(net, classes = 100)
  t_free <- secs(bf <- suppressWarnings(attachment_function(b, lambda = 0)))
  cat(sprintf("| %.0e | %d (100 log bins) | | | | | | %.2f s (lambda 0) | %d | %s |\n", edges,
              length(b$class_values), t_free, bf$iterations, bf$converged))
}
# A variant of the estimate against the plain one, `reps` alternating
# repetitions per size: the medians and the ratio's median and range.
beside_estimate <- function(label, variant, reps) {
  cat(sprintf("\n| edges | estimate_alpha | %s | ratio (median, range of %d) |\n|---|---|---|---|\n",
              label, reps))
  for (edges in c(1e5, 1e6, 1e7)) {
    if (edges > max_edges) break
    set.seed(1)
    d <- attachment_data(simulate_attachment(edges / 10, alpha = 1, edges_per_step = 10))
    estimate_alpha(d)
    t <- t(replicate(reps, c(secs(estimate_alpha(d)), secs(variant(d)))))
    ratio <- t[, 2] / t[, 1]
    cat(sprintf("| %.0e | %.3f s | %.3f s | %.2f (%.2f-%.2f) |\n", edges, stats::median(t[, 1]),
                stats::median(t[, 2]), stats::median(ratio), min(ratio), max(ratio)))
  }
}
beside_estimate("offset estimated", function(d) estimate_alpha(d, offset = "estimate"), 5)
beside_estimate("20 windows", function(d) estimate_alpha(d, windows = 20), 7)
d <- attachment_data(growing_network)
t_bundled <- secs(af <- attachment_function(d))
cat(sprintf("\nThe bundled network, lambda chosen: %.2f s (lambda %s)\n", t_bundled,
            format(af$lambda, digits = 3)))
