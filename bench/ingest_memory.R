# attachment_data()'s memory: the peak resident set during the engine's
# ingestion (the kernel's high-water mark, reset just before it) less the
# resident set before it, against the budget the engine checks, and the
# peak of the whole call (the R object built around the result), for ids
# used directly and ids hashed (strings, sparse numbers), times in order or
# shuffled.  Each case runs in its own process.  Linux only
# (/proc/self/clear_refs).
# Usage: Rscript bench/ingest_memory.R [edges]
args <- commandArgs(TRUE)
edges <- if (length(args)) as.numeric(args[1]) else 1e7
rscript <- file.path(R.home("bin"), "Rscript")
case <- function(edges, shuffled, ids) sprintf(paste0(
  "suppressMessages(library(quorvel)); set.seed(1); ",
  "e <- quorvelnet::qn_simulate(%.0f, 1, 10L, 2, 1, NULL); ",
  "if (%s) e <- e[sample.int(nrow(e)), ]; ",
  "from <- %s(e$from); to <- %s(e$to); time <- e$time; rm(e); invisible(gc()); ",
  "kb <- function(f) as.numeric(sub('kB', '', sub('^[^:]*:', '', ",
  "  grep(f, readLines('/proc/self/status'), value = TRUE)))); ",
  "peak <- function(f) { before <- kb('^VmRSS'); cat('5', file = '/proc/self/clear_refs'); ",
  "  f(); (kb('^VmHWM') - before) * 1024 }; ",
  "engine <- peak(function() quorvelnet::qn_ingest(from, to, time)); invisible(gc()); ",
  "call <- peak(function() attachment_data(from, to, time)); ",
  "cat('result', engine, call, '\\n')"), edges / 10, shuffled, ids, ids)
ids <- list(direct = "identity", strings = "as.character",
            sparse = "(function(x) x * 1e6 + 0.5)")
rows <- list()
for (shuffled in c(FALSE, TRUE)) for (kind in names(ids)) {
  out <- system2(rscript, c("-e", shQuote(case(edges, shuffled, ids[[kind]]))), stdout = TRUE)
  peak <- as.numeric(strsplit(grep("^result", out, value = TRUE), " ")[[1]][2:3])
  nodes <- edges / 10 + 2
  # The budget attachment_data() checks: the pass and its result, the
  # mapped ids when hashed, the order when shuffled.
  budget <- 12 * nodes + 4 * (2 * edges + nodes) + 36 * edges +
    16 * edges * shuffled + 8 * edges * (kind != "direct")
  rows[[length(rows) + 1]] <- data.frame(edges = edges, ids = kind, shuffled = shuffled,
                                         budget_gb = round(budget / 1e9, 3),
                                         engine_peak_gb = round(peak[1] / 1e9, 3),
                                         budget_per_peak = round(budget / peak[1], 2),
                                         call_peak_gb = round(peak[2] / 1e9, 3))
}
print(do.call(rbind, rows), row.names = FALSE)
