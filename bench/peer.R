# What a skilled R user writes instead of quorvel, as the benchmark's peer:
# the event statistics of a directed edge list by data.table (its threaded
# sorts and grouping, all processors), the class sizes as a sparse matrix of
# their changes (Matrix), and a Newton iteration whose step sums are running
# sums of sparse matrix-vector products.  Same model as attachment_data()
# and estimate_alpha(d) at offset 1: a step per distinct time, an edge an
# event when its target was seen at an earlier step, a node's class its
# in-degree at the start of the step, self-loops dropped.  The edge lists are
# simulated (alpha = 1, 10 edges per step) and both run on the same columns,
# alternating, `reps` times per size; the table gives the medians, their
# ratio, and how far apart the two estimates are.  Run with
# `Rscript bench/peer.R` (R_LIBS holding quorvel; data.table and Matrix
# installed); QUORVEL_BENCH_MAX_EDGES caps the sizes (1e7).
suppressMessages({
  library(quorvel)
  library(data.table)
  library(Matrix)
})
setDTthreads(0)
max_edges <- as.numeric(Sys.getenv("QUORVEL_BENCH_MAX_EDGES", "1e7"))
reps <- 3

peer_alpha <- function(from, to, time) {
  dt <- data.table(from = from, to = to, time = time)
  if (any(dt$from == dt$to)) dt <- dt[from != to]
  dt[, step := frank(time, ties.method = "dense")]
  T <- max(dt$step)
  # Each node's first step, from either end.
  first <- rbind(dt[, .(first = min(step)), keyby = .(node = from)],
                 dt[, .(first = min(step)), keyby = .(node = to)])[
    , .(first = min(first)), keyby = node]
  # Receipts per target and step, and the target's in-degree at the step's
  # start (its receipts at earlier steps: a running sum restarted per
  # target, without a grouped call).
  got <- dt[, .(c = .N), keyby = .(to, step)]
  got[first, first := i.first, on = .(to = node)]
  got[, k := {
    before <- cumsum(c) - c
    start <- which(!duplicated(to))
    before - rep.int(before[start], diff(c(start, .N + 1L)))
  }]
  events <- got[step > first]
  m <- events[, .(m = sum(c)), keyby = step]
  Z <- events[, .(z = sum(c)), keyby = k]
  # The class sizes' changes, each effective from the step after the one
  # that caused it: a node joins at the in-degree its first step left it
  # with; an event's target moves from k to k + c.
  first[, d0 := 0L]
  first[got[step == first], d0 := i.c, on = .(node = to)]
  i <- c(first$first, events$step, events$step) + 1L
  j <- c(first$d0, events$k, events$k + events$c) + 1L
  x <- rep(c(1, -1, 1), c(nrow(first), nrow(events), nrow(events)))
  keep <- i <= T
  K <- max(j, Z$k + 1L)
  C <- sparseMatrix(i = i[keep], j = j[keep], x = x[keep], dims = c(T, K))
  l <- log(seq_len(K))  # ln(in-degree + 1)
  fixed <- sum(Z$z * l[Z$k + 1L])
  at <- m$step
  score_information <- function(a) {
    w <- exp(a * l)
    S0 <- cumsum(as.vector(C %*% w))[at]
    S1 <- cumsum(as.vector(C %*% (w * l)))[at]
    S2 <- cumsum(as.vector(C %*% (w * l * l)))[at]
    e1 <- S1 / S0
    c(fixed - sum(m$m * e1), sum(m$m * (S2 / S0 - e1 * e1)))
  }
  a <- 1
  for (i in 1:50) {
    ui <- score_information(a)
    step <- ui[1] / ui[2]
    a <- a + step
    if (abs(step) < 1e-13 * max(1, abs(a))) break
  }
  a
}

secs <- function(expr) system.time(expr)[["elapsed"]]
cat("| edges | quorvel: attachment_data() + estimate_alpha() | peer | peer / quorvel | |alpha difference| |\n")
cat("|---|---|---|---|---|\n")
for (edges in c(1e5, 1e6, 1e7)) {
  if (edges > max_edges) break
  set.seed(1)
  net <- simulate_attachment(edges / 10, alpha = 1, edges_per_step = 10)
  from <- as.integer(net$from); to <- as.integer(net$to); time <- as.integer(net$time)
  ours <- function() estimate_alpha(attachment_data(from, to, time))$alpha
  a_ours <- ours(); a_peer <- peer_alpha(from, to, time)
  t <- t(replicate(reps, c(secs(ours()), secs(peer_alpha(from, to, time)))))
  cat(sprintf("| %.0e | %.2f s | %.2f s | %.1f | %.1e |\n", edges, stats::median(t[, 1]),
              stats::median(t[, 2]), stats::median(t[, 2]) / stats::median(t[, 1]),
              abs(a_ours - a_peer)))
}
