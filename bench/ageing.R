# Benchmark of attachment by degree and age on networks simulated with
# ageing exp(-age / (steps / 10)), alpha = 1, 5 edges per step: the
# simulation, attachment_data(), estimate_alpha(d, ageing = TRUE) (30
# default bins, free) against the fit without ageing, its passes and the
# memory the fit takes beyond the data (its pass's stated bytes per edge);
# then, one run each, the penalty chosen (age_lambda = NULL), four windows
# of alpha with g shared, and attachment_function(d, lambda = 1, ageing =
# TRUE); the fitness model with ageing.  Times are medians of three runs
# where not said.  Run with `make
# bench-ageing`; QUORVEL_BENCH_MAX_EDGES caps the sizes (1e7).
suppressMessages(library(quorvel))
max_edges <- as.numeric(Sys.getenv("QUORVEL_BENCH_MAX_EDGES", "1e7"))
secs <- function(expr) system.time(expr)[["elapsed"]]
median_secs <- function(f, n = 3) stats::median(vapply(seq_len(n), function(i) secs(f()), 0))
# The network of `edges` edges, 5 a step, seeded, with Gamma(4, 4) fitness
# where asked.
aged_network <- function(edges, fitness = FALSE) {
  steps <- edges / 5
  set.seed(1)
  simulate_attachment(steps, alpha = 1, edges_per_step = 5,
                      fitness = if (fitness) stats::rgamma(steps + 2, 4, 4),
                      ageing = function(a) exp(-a / (steps / 10)))
}
cat(sprintf("threads: %s\n\n", Sys.getenv("OMP_NUM_THREADS", "default")))
cat(paste("| edges | simulate | attachment_data | fit with ageing | iterations | bins",
          "| fit without | alpha with (se) | alpha without | fit bytes/edge |\n",
          "|---|---|---|---|---|---|---|---|---|---|\n", sep = ""))
for (edges in c(1e5, 1e6, 1e7)) {
  if (edges > max_edges) break
  t_sim <- secs(net <- aged_network(edges))
  t_data <- secs(d <- attachment_data(net))
  rm(net)
  t_age <- median_secs(function() estimate_alpha(d, ageing = TRUE))
  f <- estimate_alpha(d, ageing = TRUE)
  t_plain <- median_secs(function() estimate_alpha(d))
  # The pass's memory: 21 bytes a node and 8 a class (ageing_pass.h).
  bytes <- (21 * length(d$node_ids) + 8 * length(d$class_values)) / edges
  cat(sprintf("| %.0e | %.2f s | %.2f s | %.2f s | %d | %d | %.3f s | %.4f (%.4f) | %.4f | %.1f |\n",
              edges, t_sim, t_data, t_age, f$iterations, length(f$breaks) + 1L, t_plain,
              f$alpha, sqrt(f$variance), f$without$alpha, bytes))
}

cat(paste("\n| edges | penalty chosen (lambda) | 4 windows, g shared | attachment_function,",
          "lambda = 1 (cycles) |\n|---|---|---|---|\n"))
for (edges in c(1e5, 1e6, 1e7)) {
  if (edges > max_edges) break
  d <- attachment_data(aged_network(edges))
  t_chosen <- secs(fc <- estimate_alpha(d, ageing = TRUE, age_lambda = NULL))
  t_windows <- secs(estimate_alpha(d, windows = 4, ageing = TRUE))
  t_af <- secs(af <- attachment_function(d, lambda = 1, ageing = TRUE))
  cat(sprintf("| %.0e | %.2f s (%.3g) | %.2f s | %.2f s (%d) |\n", edges, t_chosen, fc$lambda,
              t_windows, t_af, af$iterations))
}

# The fitness model with ageing on networks grown with Gamma(4, 4) fitness
# too: a given shape (4) and the shape chosen by the bound, one run each,
# with the passes over the nodes' histories each took.
cat(paste("\n| edges | fitness with ageing, shape 4 (passes) | shape chosen (shape, passes)",
          "| alpha, shape chosen (se) |\n|---|---|---|---|\n"))
for (edges in c(1e5, 1e6, 1e7)) {
  if (edges > max_edges) break
  d <- attachment_data(aged_network(edges, fitness = TRUE))
  t_given <- secs(fg <- estimate_fitness(d, shape = 4, ageing = TRUE))
  t_chosen <- secs(fc <- estimate_fitness(d, ageing = TRUE))
  cat(sprintf("| %.0e | %.2f s (%d) | %.2f s (%.3g, %d) | %.4f (%.4f) |\n", edges, t_given,
              fg$passes, t_chosen, fc$shape, fc$passes, fc$alpha, sqrt(fc$variance)))
}
