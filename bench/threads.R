# CPU and elapsed time of repeated matrix estimates against their size
# (T K), at one thread and at the default team, each configuration in its
# own R process so that its CPU time is its own.  It shows where a larger
# team stops paying for the CPU it burns.  Run with `make bench-threads`.
sizes <- c(3e3, 1e4, 3e4, 1e5, 3e5, 1e6, 3e6)
classes <- 10
reps <- function(cells) max(5, min(200, round(3e7 / cells)))
rscript <- file.path(R.home("bin"), "Rscript")
libs <- paste(.libPaths(), collapse = .Platform$path.sep)

run <- function(cells, threads) {
  code <- sprintf(paste(
    "library(quorvel); set.seed(1); steps <- %d; K <- %d",
    "n <- matrix(rpois(steps * K, 3) + 1, steps, K); m <- rpois(steps, 2) + 1",
    "w <- (1:K)^0.7; Z <- colSums(m * n * rep(w, each = steps) / as.vector(n %%*%% w))",
    "core <- function() .Call(quorvel:::quorvel_estimate_alpha_core, Z, n, m, as.double(1:K))",
    "core(); t0 <- proc.time()",
    "for (i in seq_len(%d)) core()",
    "t <- proc.time() - t0",
    "cat(t[['elapsed']], t[['user.self']] + t[['sys.self']], '\\n')", sep = "\n"),
    as.integer(cells / classes), classes, reps(cells))
  f <- tempfile(fileext = ".R"); writeLines(code, f)
  env <- c(paste0("R_LIBS=", libs), if (!is.na(threads)) paste0("OMP_NUM_THREADS=", threads))
  out <- system2(rscript, c("--vanilla", f), stdout = TRUE, env = env)
  as.numeric(strsplit(trimws(out[length(out)]), " ")[[1]]) / reps(cells)
}
rows <- lapply(sizes, function(cells) {
  one <- run(cells, 1); all <- run(cells, NA)
  data.frame(cells = cells, elapsed_ms_1t = 1000 * one[1], cpu_ms_1t = 1000 * one[2],
             elapsed_ms_team = 1000 * all[1], cpu_ms_team = 1000 * all[2],
             cpu_ratio = all[2] / one[2], speedup = one[1] / all[1])
})
res <- do.call(rbind, rows)
cat("| ", paste(names(res), collapse = " | "), " |\n", sep = "")
cat("|", strrep("---|", ncol(res)), "\n", sep = "")
for (i in seq_len(nrow(res)))
  cat("| ", paste(format(signif(unlist(res[i, ]), 3), scientific = FALSE, trim = TRUE),
                  collapse = " | "), " |\n", sep = "")
