# Benchmark of the network engine: edge lists of 1e5 to 1e8 edges simulated
# with alpha = 1 and 10 edges per step, through simulate_attachment(),
# attachment_data() and estimate_alpha(d); the time of one pass over the
# changes against the floor (one parallel read of the event statistics:
# changes, step offsets and events, class values and totals);
# passes per estimate; the peak memory of ingestion and estimate beyond the
# edge list, per edge; and, at 1e5 edges, the dense pipeline the package had
# before (the R builder of the class-size matrix and the matrix estimate).
# Each size runs in its own R process, so that its peak resident size is its
# own.  Run with `make bench-engine`; QUORVEL_BENCH_MAX_EDGES caps the sizes.
args <- commandArgs(trailingOnly = TRUE)
floor_so <- args[1]
max_edges <- as.numeric(Sys.getenv("QUORVEL_BENCH_MAX_EDGES", "1e8"))

one_size <- function(edges, floor_so, dense) {
  suppressMessages(library(quorvel))
  dyn.load(floor_so)
  # Peak resident size since the last reset (Linux: clear_refs 5 resets it).
  peak_kb <- function() {
    s <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmHWM", s, value = TRUE)))
  }
  now_kb <- function() {
    s <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmRSS", s, value = TRUE)))
  }
  # Elapsed seconds at the resolution of Sys.time() (microseconds; that of
  # system.time() is a millisecond, too coarse for the floor).
  secs <- function(expr) {
    t0 <- Sys.time()
    force(expr)
    as.numeric(difftime(Sys.time(), t0, units = "secs"))
  }
  set.seed(1)
  steps <- edges / 10
  t_sim <- secs(net <- simulate_attachment(steps, alpha = 1, edges_per_step = 10))
  invisible(gc())
  base <- now_kb()
  writeLines("5", "/proc/self/clear_refs")
  t_ingest <- secs(d <- with(net, attachment_data(from, to, time)))
  t_fit <- secs(fit <- estimate_alpha(d))
  peak <- peak_kb()
  ev <- quorvel:::engine_events(d)
  # One pass: the difference of many evaluations and one, per extra
  # evaluation (each call also checks and anchors the statistics once), with
  # enough of them that the spread of the checks and anchors (seconds at
  # 1e8 edges) is small against their total.  The floor is timed the same
  # way, by the difference of as many reads in a row and one: both are then
  # means over consecutive runs, best of the repetitions.  (A best single
  # read against a mean pass would charge the pass with the machine's
  # noise alone.)
  # (At 1e7 edges a call's checks and anchors take about 0.2 s and vary by
  # tens of milliseconds between runs; 200 extra passes make that spread a
  # few percent of a pass.)  Both take the best of the same number of
  # repetitions, as many as the sizes allow in a few seconds each, and the
  # repetitions of the two alternate: the memory traffic of the other
  # programs on a shared machine moves the floor far more than the pass,
  # and alternating exposes both to the same traffic.
  reps <- if (edges >= 1e8) 2 else if (edges >= 1e7) 5 else 20
  many <- if (edges <= 1e6) 401 else 201
  read <- function(n) .Call("bench_read_events", ev$changes, ev$change_start, ev$step_events,
                            ev$class_values, ev$class_totals, as.integer(n))
  alphas <- seq(0.5, 1.5, length.out = many)
  runs <- vapply(seq_len(reps), function(r) {
    c(t1 = secs(quorvelnet::qn_evaluate(ev, 1)), tn = secs(quorvelnet::qn_evaluate(ev, alphas)),
      f1 = secs(read(1)), fn = secs(read(many)))
  }, numeric(4))
  best <- apply(runs, 1, min)
  t1 <- best[["t1"]]
  tn <- best[["tn"]]
  t_floor <- (best[["fn"]] - best[["f1"]]) / (many - 1)
  out <- data.frame(edges = edges, changes = length(d$changes), steps = length(d$step_events),
                    classes = length(d$class_values), simulate_s = t_sim,
                    ingest_s = t_ingest, estimate_s = t_fit, passes = fit$passes,
                    pass_ms = 1000 * (tn - t1) / (many - 1), floor_ms = 1000 * t_floor,
                    extra_bytes_per_edge = 1024 * (peak - base) / edges,
                    alpha = fit$alpha)
  out$pass_per_floor <- out$pass_ms / out$floor_ms
  if (dense) {
    # The dense pipeline: the R builder kept in the tests and the matrix
    # estimate; its memory from R's allocations (bench::mark).
    source(file.path("tests", "testthat", "helper-reference-attachment.R"))
    input_error <- quorvel:::input_error
    m_old <- bench::mark(
      { d0 <- with(net, reference_attachment_data(from, to, time)); estimate_alpha(d0) },
      iterations = 1, check = FALSE, filter_gc = FALSE)
    m_new <- bench::mark(estimate_alpha(with(net, attachment_data(from, to, time))),
                         iterations = 5, check = FALSE, filter_gc = FALSE)
    out$dense_s <- as.numeric(m_old$median)
    out$engine_s <- as.numeric(m_new$median)
    out$dense_mb <- as.numeric(m_old$mem_alloc) / 2^20
    out$engine_mb <- as.numeric(m_new$mem_alloc) / 2^20
  }
  out
}

sizes <- 10^(5:8)
sizes <- sizes[sizes <= max_edges]
rscript <- file.path(R.home("bin"), "Rscript")
rows <- lapply(sizes, function(e) {
  f <- tempfile(fileext = ".rds")
  code <- sprintf("saveRDS((%s)(%g, '%s', %s), '%s')",
                  paste(deparse(one_size), collapse = "\n"), e, floor_so,
                  if (e == 1e5) "TRUE" else "FALSE", f)
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  status <- system2(rscript, c("--vanilla", shQuote(script)),
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  if (status != 0 || !file.exists(f)) return(NULL)
  readRDS(f)
})
res <- do.call(rbind, lapply(rows, function(r) r[, intersect(names(r), names(rows[[length(rows)]]))]))
fmt <- function(x) if (is.numeric(x)) format(signif(x, 3), scientific = FALSE, trim = TRUE) else x
cat("| ", paste(names(res), collapse = " | "), " |\n", sep = "")
cat("|", strrep("---|", ncol(res)), "\n", sep = "")
for (i in seq_len(nrow(res)))
  cat("| ", paste(vapply(res[i, ], fmt, ""), collapse = " | "), " |\n", sep = "")
dense <- rows[[1]]
if (!is.null(dense$dense_s))
  cat(sprintf("\n1e5 edges, dense pipeline against the engine: %.3g s vs %.3g s (%.0f x), %.4g MB vs %.4g MB (%.0f x)\n",
              dense$dense_s, dense$engine_s, dense$dense_s / dense$engine_s,
              dense$dense_mb, dense$engine_mb, dense$dense_mb / dense$engine_mb))
