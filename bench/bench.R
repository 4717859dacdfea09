# Benchmark of the estimate: per data set, the memory floor of one pass, the
# package's whole estimate and time per pass, the vectorised-R peer, their
# ratios, time per pass at 1, 2, 4 and all threads, and the peak memory of an
# estimate beyond its inputs.  Run with `make bench` from the package root;
# it never fails a build.  Figures vary between machines: compare ratios
# within one run.

suppressMessages({
  library(bench)
  library(quorvel)
})
args <- commandArgs(trailingOnly = TRUE)
helpers <- if (length(args)) args[1] else "build/bench/bench_helpers.so"
quick <- identical(Sys.getenv("QUORVEL_BENCH_QUICK"), "true")
only <- Sys.getenv("QUORVEL_BENCH_ONLY", ".")   # a regular expression
dyn.load(helpers)

all_threads <- .Call("bench_set_threads", 0L)  # 0 leaves the default
all_threads <- .Call("bench_set_threads", parallel::detectCores())
set_threads <- function(p) invisible(.Call("bench_set_threads", as.integer(p)))

estimate <- function(d) {
  .Call(quorvel:::quorvel_estimate_alpha_core, d$Z, d$n, d$m, d$k)
}

# The peer an R user writes: matrix products for the sums, uniroot for the
# root, the information by the same formula.
peer <- function(d) {
  lk <- log(d$k)
  S <- sum(d$Z * lk)
  score <- function(a) {
    w <- d$k^a
    S - sum(d$m * (d$n %*% (w * lk)) / (d$n %*% w))
  }
  a <- uniroot(score, c(-2, 2), tol = .Machine$double.eps)$root
  w <- d$k^a
  s0 <- d$n %*% w
  s1 <- d$n %*% (w * lk)
  s2 <- d$n %*% (w * lk^2)
  list(alpha = a, variance = 1 / sum(d$m * (s2 * s0 - s1^2) / s0^2))
}

median_seconds <- function(expr_fun, min_time = 0.5, max_iter = 1000) {
  b <- bench::mark(expr_fun(), min_time = min_time, max_iterations = max_iter,
                   check = FALSE, filter_gc = FALSE, memory = FALSE)
  as.numeric(b$median)
}

# Peak resident memory of f() beyond what the process held before, in MB
# (Linux: the high-water mark is reset through /proc/self/clear_refs).
peak_extra_mb <- function(f) {
  status <- function(key) {
    line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  ok <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE },
                 error = function(e) FALSE, warning = function(w) FALSE)
  if (!ok) return(NA_real_)
  before <- status("VmRSS")
  f()
  status("VmHWM") - before
}

# Dense random counts, or the shape of a growing network: class j (j > 0)
# appears only after step j T / K and is mostly empty; class 0 is never empty
# so that every step has a member.  Totals follow the model at alpha = 0.8.
make_data <- function(steps, classes, shape, seed = 1) {
  set.seed(seed)
  if (shape == "dense") {
    n <- matrix(as.double(rpois(steps * classes, 3)), steps, classes)
  } else {
    n <- matrix(0, steps, classes)
    n[, 1] <- rpois(steps, 2) + 1
    for (j in seq_len(classes - 1)) {
      first <- floor(j * steps / classes)
      rows <- steps - first
      nz <- rbinom(1, rows, 0.12)
      if (nz > 0) {
        idx <- first + sample.int(rows, nz) + steps * j
        n[idx] <- rpois(nz, 1.5) + 1
      }
    }
  }
  m <- as.double(rpois(steps, 2) + 1)
  k <- as.double(seq_len(classes))
  w <- k^0.8
  Z <- as.vector(w * crossprod(n, m / (n %*% w)))
  list(Z = Z, n = n, m = m, k = k, density = mean(n != 0))
}

sizes <- list(c(1, 2), c(1000, 10), c(1e5, 100), c(1e4, 1000), c(1e6, 50),
              c(2e5, 500))
if (quick) sizes <- sizes[1:3]
thread_counts <- unique(c(1, 2, 4, all_threads))

rows <- list()
for (shape in c("dense", "growing")) {
  for (s in sizes) {
    if (s[1] == 1 && shape == "growing") next
    if (!grepl(only, sprintf("%s %g x %g", shape, s[1], s[2]))) next
    d <- if (s[1] == 1) list(Z = c(0.25, 0.75), n = matrix(c(1, 1), 1), m = 1,
                             k = c(1, 2), density = 1)
         else make_data(s[1], s[2], shape)
    elements <- prod(s)
    big <- elements >= 1e7
    set_threads(all_threads)
    floor_s <- median_seconds(function() .Call("bench_floor", d$n))
    est_s <- median_seconds(function() estimate(d), min_time = if (big) 2 else 0.5)
    evals <- .Call("bench_evaluations", d$Z, d$n, d$m, d$k)
    per_pass <- est_s / (evals + 1)
    peer_s <- median_seconds(function() peer(d), min_time = 0.2,
                             max_iter = if (big) 3 else 100)
    check <- all.equal(estimate(d)$alpha, peer(d)$alpha, tolerance = 1e-8)
    mem <- peak_extra_mb(function() estimate(d))
    per_thread <- vapply(thread_counts, function(p) {
      set_threads(p)
      e <- .Call("bench_evaluations", d$Z, d$n, d$m, d$k)
      median_seconds(function() estimate(d), min_time = if (big) 1 else 0.3) / (e + 1)
    }, numeric(1))
    set_threads(all_threads)
    row <- data.frame(
      data = sprintf("%s %g x %g", shape, s[1], s[2]),
      density = round(d$density, 3),
      floor_ms = floor_s * 1e3,
      estimate_ms = est_s * 1e3,
      evals = evals,
      pass_ms = per_pass * 1e3,
      pass_per_floor = per_pass / floor_s,
      peer_ms = peer_s * 1e3,
      peer_per_pkg = peer_s / est_s,
      extra_mb = mem,
      agrees = isTRUE(check))
    for (i in seq_along(thread_counts))
      row[[sprintf("pass_ms_%dt", thread_counts[i])]] <- per_thread[i] * 1e3
    rows[[length(rows) + 1]] <- row
    print(row, digits = 3, row.names = FALSE)
    rm(d); invisible(gc())
  }
}

cat(sprintf("\n%d cores; OMP team of %d; R %s\n", parallel::detectCores(),
            all_threads, getRversion()))
table <- do.call(rbind, rows)
print(table, digits = 3, row.names = FALSE)

# The same table in Markdown, for the README.
cat("\n")
cells <- lapply(table, function(x) {
  if (is.numeric(x)) formatC(signif(x, 3), digits = 3, format = "fg") else as.character(x)
})
cells <- as.data.frame(cells, check.names = FALSE)
cat("| ", paste(names(cells), collapse = " | "), " |\n", sep = "")
cat("|", strrep("---|", ncol(cells)), "\n", sep = "")
for (i in seq_len(nrow(cells)))
  cat("| ", paste(unlist(cells[i, ]), collapse = " | "), " |\n", sep = "")
