# Under an address-space limit (ulimit -v) well below what a call needs, the
# call ends in an R error that says how much memory it needed, and the
# session goes on: a small call afterwards succeeds.
test_that("requests beyond the memory limit fail cleanly with their size", {
  skip_on_os(c("windows", "mac"))
  # AddressSanitizer reserves terabytes of address space for its shadow
  # memory, which no address-space limit leaves room for.
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")), "under AddressSanitizer")
  script <- tempfile(fileext = ".R")
  out <- tempfile()
  on.exit(unlink(c(script, out)))
  writeLines(c(
    "library(quorvel)",
    "set.seed(1)",
    "E <- 5e7",
    "from <- sample.int(1e7, E, TRUE); to <- sample.int(1e7, E, TRUE); time <- sort(sample.int(1e6, E, TRUE))",
    "catch <- function(expr) tryCatch({ expr; 'no error' }, error = function(e) c(class(e)[1], conditionMessage(e)))",
    "r <- list(ingest = catch(attachment_data(from, to, time)),",
    "          simulate = catch(simulate_attachment(2e8, alpha = 1)),",
    "          after = length(attachment_data(2:5, c(1, 1, 2, 3), 0:3)$step_events))",
    sprintf("saveRDS(r, '%s')", out)), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  # 2.5 GB of address space: the edge list (600 MB) and R fit, the
  # ingestion's working memory (about 2 GB) and the simulation's (3.2 GB) do
  # not.
  status <- system2("sh", c("-c", shQuote(sprintf(
    "ulimit -v 2500000 && R_LIBS='%s' OMP_NUM_THREADS=1 '%s' --vanilla '%s'",
    libs, rscript, script))), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  r <- readRDS(out)
  expect_identical(r$ingest[1], "quorvel_memory_error")
  expect_match(r$ingest[2],
               "^attachment_data\\(\\) for 50000000 edges needs about [0-9.]+ GB of memory, but only [0-9.]+ GB is available$")
  expect_identical(r$simulate[1], "quorvel_memory_error")
  expect_match(r$simulate[2],
               "^simulate_attachment\\(\\) for 200000001 edges needs about [0-9.]+ GB of memory, but only [0-9.]+ GB is available$")
  expect_identical(r$after, 3L)
})

test_that("hashed ids are sized for the nodes there are, not two per edge", {
  skip_on_os(c("windows", "mac"))
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")), "under AddressSanitizer")
  skip_if_not(nzchar(Sys.which("prlimit")), "no prlimit")
  # 10^6 edges among 10^5 nodes with sparse ids: the ingestion needs about
  # 54 MB (sized as two nodes per edge it asked for 180 MB).  The process
  # leaves itself 150 MB of address space beyond what it maps.
  out <- tempfile()
  on.exit(unlink(out))
  code <- c(
    "library(quorvel)",
    "set.seed(1)",
    "e <- simulate_attachment(1e5, 1, edges_per_step = 10)",
    "from <- e$from * 1e6 + 0.5; to <- e$to * 1e6 + 0.5; time <- e$time",
    "kb <- as.numeric(gsub('[^0-9]', '', grep('^VmSize', readLines('/proc/self/status'), value = TRUE)))",
    "system(sprintf('prlimit --pid %d --as=%.0f', Sys.getpid(), (kb + 150 * 1024) * 1024))",
    "r <- tryCatch(attachment_data(from, to, time)$class_totals, error = conditionMessage)",
    sprintf("saveRDS(list(r, attachment_data(e)$class_totals), '%s')", out))
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  status <- system2("sh", c("-c", shQuote(sprintf(
    "R_LIBS='%s' OMP_NUM_THREADS=4 '%s' --vanilla -e %s", libs, rscript,
    shQuote(paste(code, collapse = "; "))))), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  r <- readRDS(out)
  expect_identical(r[[1]], r[[2]])
})
