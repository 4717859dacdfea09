# The simulator's memory: its peak (the process's largest resident set, less
# that of a process that only loads the package) against the budget it
# checks (the edges' 12 bytes, the nodes' bookkeeping, and the per-in-degree
# tables at the reach they grew to), over alpha and sizes.  Each case runs in
# its own process.  Usage: Rscript bench/simulate_memory.R [max edges]
args <- commandArgs(TRUE)
largest <- if (length(args)) as.numeric(args[1]) else 5e7
rscript <- file.path(R.home("bin"), "Rscript")
peak_kb <- function(code) {
  out <- system2("/usr/bin/time", c("-f", "peak_kb=%M", rscript, "-e", shQuote(code)),
                 stdout = TRUE, stderr = TRUE)
  list(peak = as.numeric(sub("peak_kb=", "", grep("^peak_kb=", out, value = TRUE))),
       out = grep("^result", out, value = TRUE))
}
base <- peak_kb("suppressMessages(library(quorvelnet))")$peak
rows <- list()
for (edges in c(1e6, 1e7, largest)) for (alpha in c(0, 1, 1.5, 2)) {
  steps <- edges / 10
  r <- peak_kb(sprintf(paste0("suppressMessages(library(quorvelnet)); set.seed(1); ",
                              "a <- qn_simulate(%.0f, %g, 10L, 2, 1, NULL); ",
                              "cat('result', max(tabulate(a$to)), '\\n')"), steps, alpha))
  top <- as.numeric(strsplit(r$out, " ")[[1]][2])
  nodes <- steps + 2
  # The tables' reach doubles from 2 until it covers 2 d + 1 for the top
  # in-degree d.
  reach <- 2
  while (reach < 2 * top + 1) reach <- max(2 * top + 1, 2 * reach)
  budget <- 12 * edges + 20 * (nodes + 1) + 96 * (sqrt(2 * edges) + 2) + 48 * (reach + 1024)
  # tabulate() in the measuring process takes 4 bytes per node more.
  peak <- (r$peak - base) * 1024 - 4 * nodes
  rows[[length(rows) + 1]] <- data.frame(edges = edges, alpha = alpha, top_in_degree = top,
                                         budget_gb = round(budget / 1e9, 3),
                                         peak_gb = round(peak / 1e9, 3),
                                         peak_per_budget = round(peak / budget, 2))
}
print(do.call(rbind, rows), row.names = FALSE)
