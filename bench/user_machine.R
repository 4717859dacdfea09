# quorvel on the machines users have: as a user who is not root, and with
# another process keeping one core busy, side by side with root on an idle
# machine in one run.  Each case runs in its own R process; the pairs
# alternate (idle, busy, idle, ...) so that a drift of the machine falls on
# both sides.  Rows:
#
# - user: three estimate_fitness() fits and 200 estimate_alpha() calls on
#   the bundled network, as root and as another user (through setpriv);
# - busy: attachment_data() of 1e7 edges, and 2e6 edges from edge list to
#   alpha-hat, idle and beside one busy process;
# - simulate: simulate_attachment(1e5, edges_per_step = 2) at a fixed
#   alpha and at alpha = function(t) 1 + 0.2 * sin(t / 1000).
#
# Run as root with `make bench-user-machine` (it needs root to switch
# user); QUORVEL_BENCH_PAIRS sets the number of pairs (5),
# QUORVEL_BENCH_THREADS a list of quorvel.threads settings to compare
# ("default" for none, for example "default,8,15"), QUORVEL_BENCH_BUSY the
# number of busy processes (1).
pairs <- as.integer(Sys.getenv("QUORVEL_BENCH_PAIRS", "5"))
threads <- strsplit(Sys.getenv("QUORVEL_BENCH_THREADS", "default"), ",")[[1]]
busy_processes <- as.integer(Sys.getenv("QUORVEL_BENCH_BUSY", "1"))
rscript <- file.path(R.home("bin"), "Rscript")
libs <- normalizePath(.libPaths())

secs <- function(expr) {
  t0 <- Sys.time()
  force(expr)
  as.numeric(difftime(Sys.time(), t0, units = "secs"))
}

# The code each child runs; it prints one line of numbers.
child_code <- list(
  user = c(
    "suppressMessages(library(quorvel))",
    "d <- attachment_data(growing_network)",
    "estimate_alpha(d); estimate_fitness(d)",
    "t0 <- Sys.time(); for (i in 1:3) estimate_fitness(d); fit <- as.numeric(Sys.time() - t0, units = 'secs')",
    "t0 <- Sys.time(); for (i in 1:200) estimate_alpha(d); est <- as.numeric(Sys.time() - t0, units = 'secs')",
    "cat(fit, est, '\\n')"),
  busy = c(
    "suppressMessages(library(quorvel))",
    "set.seed(1); big <- simulate_attachment(1e6, alpha = 1, edges_per_step = 10)",
    "set.seed(2); small <- simulate_attachment(2e5, alpha = 1, edges_per_step = 10)",
    "secs <- function(f) { t0 <- Sys.time(); f(); as.numeric(Sys.time() - t0, units = 'secs') }",
    "ingest <- median(replicate(3, secs(function() attachment_data(big))))",
    "forget <- quorvelnet::qn_forget_preparations",
    "to_alpha <- median(replicate(5, secs(function() { forget(); estimate_alpha(attachment_data(small)) })))",
    "cat(ingest, to_alpha, '\\n')"),
  simulate = c(
    "suppressMessages(library(quorvel))",
    "secs <- function(f) { t0 <- Sys.time(); f(); as.numeric(Sys.time() - t0, units = 'secs') }",
    "fixed <- median(replicate(3, secs(function() simulate_attachment(1e5, alpha = 1, edges_per_step = 2))))",
    "varying <- median(replicate(3, secs(function() simulate_attachment(1e5, alpha = function(t) 1 + 0.2 * sin(t / 1000), edges_per_step = 2))))",
    "cat(fixed, varying, '\\n')"))

run_child <- function(case, setting, as_user = FALSE, busy = FALSE) {
  code <- child_code[[case]]
  if (setting != "default") code <- c(sprintf("options(quorvel.threads = %s)", setting), code)
  file <- tempfile(fileext = ".R")
  writeLines(code, file)
  Sys.chmod(c(dirname(file), file), "0755")
  on.exit(unlink(file))
  command <- paste(paste0("R_LIBS=", shQuote(paste(libs, collapse = ":"))), "HOME=/tmp",
                   shQuote(rscript), "--vanilla", shQuote(file))
  if (as_user) command <- paste("setpriv --reuid 65534 --regid 65534 --clear-groups sh -c",
                                shQuote(command))
  if (busy) {
    spinners <- vapply(seq_len(busy_processes), function(i) sys_spin(), integer(1))
    on.exit(tools::pskill(spinners), add = TRUE)
  }
  out <- system2("sh", c("-c", shQuote(command)), stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}

# One process that keeps one core busy until it is killed.
sys_spin <- function() {
  pid_file <- tempfile()
  system2("sh", c("-c", shQuote(sprintf("sh -c 'while :; do :; done' & echo $! > %s", pid_file))),
          wait = TRUE)
  Sys.sleep(0.2)
  as.integer(readLines(pid_file))
}

spread <- function(x) sprintf("%.3g [%.3g, %.3g]", median(x), min(x), max(x))
ratio <- function(a, b) sprintf("%.2f [%.2f, %.2f]", median(a / b), min(a / b), max(a / b))

report <- function(title, labels, a, b, a_name, b_name) {
  cat("\n", title, "\n", sep = "")
  for (i in seq_along(labels))
    cat(sprintf("  %-28s %s: %-26s %s: %-26s ratio %s\n", labels[i], a_name, spread(a[, i]),
                b_name, spread(b[, i]), ratio(b[, i], a[, i])))
}

cat(sprintf("%d processors, %d pairs, %d busy, load %s\n", parallel::detectCores(), pairs,
            busy_processes, paste(readLines("/proc/loadavg"), collapse = "")))
for (setting in threads) {
  cat("\n== quorvel.threads:", setting, "==\n")
  root <- other <- idle <- loaded <- sim <- NULL
  for (p in seq_len(pairs)) {
    root <- rbind(root, run_child("user", setting))
    other <- rbind(other, run_child("user", setting, as_user = TRUE))
    idle <- rbind(idle, run_child("busy", setting))
    loaded <- rbind(loaded, run_child("busy", setting, busy = TRUE))
    sim <- rbind(sim, run_child("simulate", setting))
  }
  report("not root against root (s)", c("three fitness fits", "200 estimates"),
         root, other, "root", "other user")
  report(sprintf("%d busy %s against idle (s)", busy_processes,
                 if (busy_processes == 1) "core" else "cores"), c("attachment_data(), 1e7", "2e6 edges to alpha-hat"),
         idle, loaded, "idle", "busy")
  report("time-varying alpha against fixed (s)", "simulate 1e5 steps x 2",
         sim[, 1, drop = FALSE], sim[, 2, drop = FALSE], "fixed", "varying")
}
