# Benchmark of the likelihood-based inference on simulated networks
# (alpha = 1, 10 edges per step): the profile-likelihood interval and the
# nonparametric attachment function, unbinned and with the in-degrees in
# logarithmic bins, beside the estimate they start from.  Run with
# `make bench-inference`; QUORVEL_BENCH_MAX_EDGES caps the sizes (1e7).
suppressMessages(library(quorvel))
max_edges <- as.numeric(Sys.getenv("QUORVEL_BENCH_MAX_EDGES", "1e7"))
secs <- function(expr) system.time(expr)[["elapsed"]]
cat("| edges | classes | estimate_alpha | confint profile | attachment_function | iterations | converged |\n")
cat("|---|---|---|---|---|---|---|\n")
for (edges in c(1e5, 1e6, 1e7)) {
  if (edges > max_edges) break
  set.seed(1)
  net <- simulate_attachment(edges / 10, alpha = 1, edges_per_step = 10)
  for (bins in list(NULL, 100)) {
    d <- attachment_data(net, classes = bins)
    t_fit <- secs(fit <- estimate_alpha(d))
    t_prof <- secs(ci <- confint(fit, method = "profile"))
    t_af <- secs(af <- suppressWarnings(attachment_function(d)))
    cat(sprintf("| %.0e | %d%s | %.2f s | %.2f s | %.2f s | %d | %s |\n", edges,
                length(d$class_values), if (is.null(bins)) "" else " (100 log bins)",
                t_fit, t_prof, t_af, af$iterations, af$converged))
  }
}
