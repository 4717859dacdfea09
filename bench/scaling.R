# The rows of the engine's performance table at 1, 2 and all threads: an
# edge list of 1e7 edges (simulated with alpha = 1 and 10 edges per step)
# through attachment_data(), the first and a repeated estimate_alpha(d),
# the profile interval, and a 1e4-edge network from edge list to alpha with
# its CPU time over its wall time (measured first, before the large
# calls).  Each team size runs in its own R
# process (OMP_NUM_THREADS), the sizes' calls as medians of a few.  Run
# with `make bench-scaling`; QUORVEL_BENCH_SCALING_EDGES sets the large
# size (1e7).
edges <- as.numeric(Sys.getenv("QUORVEL_BENCH_SCALING_EDGES", "1e7"))
rscript <- file.path(R.home("bin"), "Rscript")
libs <- paste(.libPaths(), collapse = .Platform$path.sep)

one_team <- function(edges) {
  suppressMessages(library(quorvel))
  secs <- function(expr) {
    t0 <- Sys.time()
    force(expr)
    as.numeric(difftime(Sys.time(), t0, units = "secs"))
  }
  # The small network first: after a large parallel region the idle team
  # spins for a while, and that CPU would be charged to it.
  set.seed(2)
  small <- simulate_attachment(1e3, alpha = 1, edges_per_step = 10)
  to_alpha <- function() estimate_alpha(with(small, attachment_data(from, to, time)))
  to_alpha()
  n <- 50
  t0 <- proc.time()
  for (i in seq_len(n)) to_alpha()
  t <- proc.time() - t0
  set.seed(1)
  net <- simulate_attachment(edges / 10, alpha = 1, edges_per_step = 10)
  ingest <- numeric(3)
  for (i in 1:3) ingest[i] <- secs(d <- with(net, attachment_data(from, to, time)))
  ingest <- median(ingest)
  # The first estimate prepares the changes (versions that keep no
  # preparation have nothing to forget).
  forget <- get0("qn_forget_preparations", asNamespace("quorvelnet"), ifnotfound = function() NULL)
  forget()
  first <- secs(fit <- estimate_alpha(d))
  again <- median(vapply(1:5, function(i) secs(estimate_alpha(d)), numeric(1)))
  profile <- median(vapply(1:3, function(i) secs(confint(fit, method = "profile")), numeric(1)))
  c(ingest_s = ingest, estimate_first_s = first, estimate_again_s = again,
    profile_s = profile, small_ms = 1000 * t[["elapsed"]] / n,
    small_cpu_per_wall = (t[["user.self"]] + t[["sys.self"]]) / t[["elapsed"]])
}

if (identical(Sys.getenv("QUORVEL_BENCH_SCALING_CHILD"), "1")) {
  cat(one_team(edges), "\n")
} else {
  self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  all <- parallel::detectCores()
  rows <- lapply(unique(c(1, 2, all)), function(threads) {
    env <- c(paste0("R_LIBS=", libs), paste0("OMP_NUM_THREADS=", threads),
             "QUORVEL_BENCH_SCALING_CHILD=1")
    out <- system2(rscript, c("--vanilla", self), stdout = TRUE, env = env)
    v <- as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
    data.frame(threads = threads, ingest_s = v[1], estimate_first_s = v[2],
               estimate_again_s = v[3], profile_s = v[4], small_ms = v[5],
               small_cpu_per_wall = v[6])
  })
  cat(sprintf("%g edges\n", edges))
  print(do.call(rbind, rows), digits = 3, row.names = FALSE)
}
