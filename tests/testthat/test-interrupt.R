# A user interrupt (Ctrl-C, SIGINT) stops a long estimate within a pass; the
# session survives and can estimate again.
test_that("SIGINT stops a long estimate and leaves the session usable", {
  skip_on_os("windows")
  pid_file <- tempfile()
  out_file <- tempfile()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(pid_file, out_file, script)))
  writeLines(c(
    "library(quorvel)",
    "core <- function(...) .Call(quorvel:::quorvel_estimate_alpha_core, ...)",
    "# 3e6 x 25 doubles (600 MB); NaN events make every score NaN, so the",
    "# root finder runs its 56 evaluations over the whole matrix: seconds on",
    "# one thread.",
    "n <- matrix(1, 3e6, 25)",
    "m <- rep(NaN, 3e6)",
    sprintf("writeLines(as.character(Sys.getpid()), '%s.part')", pid_file),
    sprintf("file.rename('%s.part', '%s')", pid_file, pid_file),
    "done <- FALSE",
    "started <- Sys.time()",
    "res <- tryCatch({ core(rep(1, 25), n, m, 1:25); done <- TRUE; 'finished' },",
    "                interrupt = function(e) 'interrupted')",
    "elapsed <- as.numeric(Sys.time() - started, units = 'secs')",
    "again <- core(c(0.25, 0.75), matrix(c(1, 1), 1), 1, c(1, 2))$alpha",
    # Written whole and then renamed, so the test never reads half a file.
    sprintf("dput(list(res = res, done = done, elapsed = elapsed, again = again), file = '%s.part', control = c('keepNA', 'keepInteger', 'niceNames', 'showAttributes', 'digits17'))",
            out_file),
    sprintf("file.rename('%s.part', '%s')", out_file, out_file)), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  system2(rscript, c("--vanilla", shQuote(script)), wait = FALSE,
          env = c(paste0("R_LIBS=", libs), "OMP_NUM_THREADS=1"),
          stdout = FALSE, stderr = FALSE)
  for (i in 1:600) {
    if (file.exists(pid_file)) break
    Sys.sleep(0.1)
  }
  pid <- as.integer(readLines(pid_file))
  Sys.sleep(0.5)
  tools::pskill(pid, tools::SIGINT)
  for (i in 1:600) {
    if (file.exists(out_file)) break
    Sys.sleep(0.1)
  }
  r <- eval(parse(out_file))
  expect_identical(r$res, "interrupted")
  # Stopped inside the routine, not after it returned.
  expect_false(r$done)
  expect_equal(r$again, log2(3), tolerance = 1e-15)
})
