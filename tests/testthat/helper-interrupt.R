# Runs setup, then the long call, in an R process of its own, and sends it
# SIGINT `after` seconds into the long call.  Returns what the process
# reports: res ("interrupted" or "finished"), done (whether the long call
# returned), again (the result of a small call made afterwards) and delay
# (seconds from the signal to the interrupt's arrival).
interrupt_run <- function(setup, long, again, after = 0.5) {
  pid_file <- tempfile()
  out_file <- tempfile()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(pid_file, out_file, script)))
  writeLines(c(
    "library(quorvel)",
    setup,
    sprintf("writeLines(as.character(Sys.getpid()), '%s.part')", pid_file),
    sprintf("file.rename('%s.part', '%s')", pid_file, pid_file),
    "done <- FALSE",
    sprintf("res <- tryCatch({ %s; done <- TRUE; 'finished' },", long),
    "                interrupt = function(e) 'interrupted')",
    "stopped_at <- as.numeric(Sys.time())",
    sprintf("again <- %s", again),
    # Written whole and then renamed, so the test never reads half a file.
    sprintf("dput(list(res = res, done = done, again = again, stopped_at = stopped_at), file = '%s.part', control = c('keepNA', 'keepInteger', 'niceNames', 'showAttributes', 'digits17'))",
            out_file),
    sprintf("file.rename('%s.part', '%s')", out_file, out_file)), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  system2(rscript, c("--vanilla", shQuote(script)), wait = FALSE,
          env = c(paste0("R_LIBS=", libs), "OMP_NUM_THREADS=1"),
          stdout = FALSE, stderr = FALSE)
  for (i in 1:6000) {
    if (file.exists(pid_file)) break
    Sys.sleep(0.1)
  }
  pid <- as.integer(readLines(pid_file))
  Sys.sleep(after)
  sent_at <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  for (i in 1:1200) {
    if (file.exists(out_file)) break
    Sys.sleep(0.1)
  }
  r <- eval(parse(out_file))
  r$delay <- r$stopped_at - sent_at
  r
}

