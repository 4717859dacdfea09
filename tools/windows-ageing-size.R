# Size of the likelihood-ratio test of one alpha across windows
# with g shared (estimate_alpha(d, windows = , ageing = )), and of the same
# test without ageing, on seeded networks with one alpha; `fits` networks
# per case.  At 400 fits a rate's binomial standard error near 5% is about
# 1.1%.
#
#   Rscript tools/windows-ageing-size.R [fits] [steps] [edges_per_step] [windows]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) >= 1) as.integer(args[1]) else 400L
steps <- if (length(args) >= 2) as.integer(args[2]) else 2000L
per_step <- if (length(args) >= 3) as.integer(args[3]) else 4L
W <- if (length(args) >= 4) as.integer(args[4]) else 4L

cases <- list(
  list(name = "no ageing", g = function(a) rep(1, length(a)), alpha = 1),
  list(name = "exp(-age/200)", g = function(a) exp(-a / 200), alpha = 1),
  list(name = "exp(-age/200)", g = function(a) exp(-a / 200), alpha = 0.5),
  list(name = "1/(age + 1)", g = function(a) 1 / (a + 1), alpha = 1))

one <- function(seed, case) {
  set.seed(seed)
  net <- simulate_attachment(steps, alpha = case$alpha, edges_per_step = per_step,
                             ageing = case$g)
  d <- attachment_data(net)
  with <- estimate_alpha(d, windows = W, ageing = TRUE)$test$p.value
  without <- estimate_alpha(d, windows = W)$test$p.value
  c(with = with < 0.05, without = without < 0.05)
}

cores <- max(1L, min(12L, parallel::detectCores() - 1L))
Sys.setenv(OMP_NUM_THREADS = "1")
cat(sprintf("%d networks per case; %d steps x %d edges, %d windows, 30 default bins\n\n", fits,
            steps, per_step, W))
cat("| g | alpha | rejects at 5 %, g shared | rejects at 5 %, no ageing |\n|---|---|---|---|\n")
for (case in cases) {
  r <- do.call(rbind, parallel::mclapply(seq_len(fits), one, case = case, mc.cores = cores))
  cat(sprintf("| %s | %s | %.1f %% | %.1f %% |\n", case$name, format(case$alpha),
              100 * mean(r[, "with"]), 100 * mean(r[, "without"])))
}
