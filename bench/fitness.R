# Benchmark of the fitness model on simulated networks (alpha = 1, 10 edges
# per step, so about one node per 10 edges, Gamma(2, 2) fitness): the fit
# at a fixed shape and with the shape chosen (by the marginal bound, and by
# held-out likelihood), their passes, one fitness pass (from a workspace
# made once, as a fit makes it) against one evaluation of the likelihood
# without fitness over the same data, and simulate_attachment() with
# fitness against without.  Times are medians of
# three runs side by side.  Run with `make bench-fitness`;
# QUORVEL_BENCH_MAX_EDGES caps the sizes (1e7).
suppressMessages(library(quorvel))
max_edges <- as.numeric(Sys.getenv("QUORVEL_BENCH_MAX_EDGES", "1e7"))
secs <- function(expr) system.time(expr)[["elapsed"]]
median_secs <- function(f, n = 3) stats::median(vapply(seq_len(n), function(i) secs(f()), 0))
gamma2 <- function(n) stats::rgamma(n, 2, 2)
cat(sprintf("threads: %s\n\n", Sys.getenv("OMP_NUM_THREADS", "all")))
cat("| edges | nodes | fixed shape (2) | passes | shape by bound | shape | shape by held-out | shape | fitness pass | likelihood pass | ratio |\n")
cat("|---|---|---|---|---|---|---|---|---|---|---|\n")
for (edges in c(1e5, 1e6, 1e7)) {
  if (edges > max_edges) break
  set.seed(1)
  d <- attachment_data(simulate_attachment(edges / 10, alpha = 1, edges_per_step = 10,
                                           fitness = gamma2))
  t_fixed <- secs(fixed <- estimate_fitness(d, shape = 2))
  t_bound <- secs(bound <- estimate_fitness(d))
  t_held <- secs(held <- estimate_fitness(d, select = "heldout"))
  eta <- fitness(fixed)
  A <- d$class_values^fixed$alpha
  w <- quorvelnet::qn_fitness_workspace(d$node_changes, d$node_classes, d$node_change_start,
                                        d$step_events, length(d$node_ids), length(A))
  t_pass <- median_secs(function() quorvelnet::qn_fitness_pass(w, A, unname(eta)))
  ev <- quorvel:::engine_events(d, NULL)
  t_eval <- median_secs(function() quorvelnet::qn_evaluate(ev, fixed$alpha, loglik = TRUE))
  cat(sprintf("| %.0e | %d | %.2f s | %d | %.2f s | %.3g | %.2f s | %.3g | %.3f s | %.3f s | %.1f |\n",
              edges, length(d$node_ids), t_fixed, fixed$passes, t_bound, bound$shape, t_held,
              held$shape, t_pass, t_eval, t_pass / t_eval))
}
cat("\n| edges | simulate without fitness | with fitness | ratio (median, range of 3) |\n|---|---|---|---|\n")
for (edges in c(1e6, 1e7)) {
  if (edges > max_edges) break
  r <- t(vapply(1:3, function(i) {
    set.seed(i)
    a <- secs(simulate_attachment(edges / 10, alpha = 1, edges_per_step = 10))
    set.seed(i)
    b <- secs(simulate_attachment(edges / 10, alpha = 1, edges_per_step = 10, fitness = gamma2))
    c(a, b)
  }, numeric(2)))
  q <- r[, 2] / r[, 1]
  cat(sprintf("| %.0e | %.2f s | %.2f s | %.2f (%.2f-%.2f) |\n", edges, median(r[, 1]),
              median(r[, 2]), median(q), min(q), max(q)))
}
