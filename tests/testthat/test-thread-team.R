# The team of every parallel region fits what the process may start; a
# forked child runs on one thread; the option quorvel.threads caps the team.
# Each case runs in a fresh R process, since a failure here ends the process
# (the OpenMP runtime exits when it cannot start a thread) or hangs it.

# Runs `code` with Rscript -e, behind the command `prefix` (prlimit, say),
# possibly as another user (`as_user`, through setpriv), and returns its exit
# status and output.
run_limited <- function(code, prefix = character(), as_user = NULL, env = character()) {
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  command <- paste(c(paste0("R_LIBS=", shQuote(libs)), env, "exec", prefix, shQuote(rscript),
                     "--vanilla", "-e", shQuote(paste(code, collapse = "; "))), collapse = " ")
  if (!is.null(as_user))
    command <- paste("setpriv --reuid", as_user, "--regid", as_user,
                     "--clear-groups sh -c", shQuote(command))
  out <- suppressWarnings(system2("sh", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), output = out)
}

network_code <- c(
  "library(quorvel)",
  "set.seed(3)",
  "d <- attachment_data(simulate_attachment(2e5, 1, edges_per_step = 10))",
  "a <- estimate_alpha(d)$alpha",
  "m <- attachment_data(simulate_attachment(500, 1, edges_per_step = 10))",
  "M <- list(m$class_totals, as.matrix(m), m$step_events, m$class_values)",
  "b <- do.call(estimate_alpha, M)$alpha")

test_that("forked workers after a multi-threaded pass run, single-threaded", {
  skip_on_os("windows")
  code <- c(network_code,
            # mccollect() with a timeout: a child that hangs is reported, not waited for.
            "jobs <- lapply(1:3, function(i) parallel::mcparallel(c(estimate_alpha(d)$alpha, do.call(estimate_alpha, M)$alpha)))",
            "got <- parallel::mccollect(jobs, timeout = 60)",
            "if (length(got) < 3) { tools::pskill(vapply(jobs, `[[`, 1L, 'pid')); stop('a forked worker hung') }",
            "options(quorvel.threads = 1)",
            "single <- do.call(estimate_alpha, M)$alpha",
            "dput(list(got = unname(got), a = a, single = single))")
  r <- run_limited(code, env = "OMP_NUM_THREADS=4")
  expect_identical(r$status, 0L)
  res <- eval(parse(text = r$output))
  for (g in res$got) {
    expect_identical(g[1], res$a)       # the engine's bits do not depend on the team
    expect_identical(g[2], res$single)  # the matrix route as on one thread
  }
})

test_that("quorvel.threads caps the team and the call restores the runtime's setting", {
  old <- options(quorvel.threads = 2)
  on.exit(options(old))
  team <- quorvelnet::qn_team_begin()
  quorvelnet::qn_team_end(team$previous)
  expect_lte(team$team, 2)
  expect_identical(quorvelnet::qn_team_begin()$previous, team$previous)
  quorvelnet::qn_team_end(team$previous)
})

test_that("little address space left means fewer threads or a memory error, not an abort", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not(nzchar(Sys.which("prlimit")), "no prlimit")
  # AddressSanitizer keeps freed blocks in quarantine (256 MB by default),
  # so the address space in use is no longer the package's to budget.
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")), "AddressSanitizer's quarantine")
  # The process lowers its own address-space limit once the edge list is
  # built, to what it maps then and 40 to 180 MB more.
  for (spare in c(40, 70, 110, 180)) {
    code <- c(
      "library(quorvel)",
      "set.seed(3)",
      "net <- simulate_attachment(2e5, 1, edges_per_step = 10)",
      "kb <- as.numeric(gsub('[^0-9]', '', grep('^VmSize', readLines('/proc/self/status'), value = TRUE)))",
      sprintf("system(sprintf('prlimit --pid %%d --as=%%.0f', Sys.getpid(), (kb + %d * 1024) * 1024))", spare),
      "r <- tryCatch({d <- attachment_data(net); estimate_alpha(d)$alpha}, quorvel_memory_error = function(e) 'memory error')",
      "cat('result', r, fill = TRUE)")
    r <- run_limited(code, env = "OMP_NUM_THREADS=15")
    info <- paste(spare, paste(r$output, collapse = "\n"))
    expect_identical(r$status, 0L, info = info)
    expect_true(any(grepl("^result", r$output)), info = info)
    expect_false(any(grepl("Thread creation failed", r$output)), info = info)
  }
})

test_that("a process limit of 8 threads gives a team of at most 8, said once", {
  skip_on_os(c("windows", "mac", "solaris"))
  as_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  # The kernel applies the limit to users other than root only.
  skip_if(as_root && !nzchar(Sys.which("setpriv")), "root, and no setpriv to run as another user")
  code <- c(network_code, "estimate_alpha(d)", "cat('alpha', a, b, fill = TRUE)")
  skip_if_not(nzchar(Sys.which("prlimit")), "no prlimit")
  user <- if (as_root) "65534"
  probe <- run_limited("library(quorvel)", as_user = user, env = "HOME=/tmp")
  skip_if(probe$status != 0, "the other user cannot read the package's library")
  r <- run_limited(code, prefix = "prlimit --nproc=8", as_user = user,
                   env = c("OMP_NUM_THREADS=15", "HOME=/tmp"))
  skip_if(any(grepl("setpriv: |cannot open", r$output)), "setpriv cannot run R here")
  expect_identical(r$status, 0L, info = paste(r$output, collapse = "\n"))
  expect_true(any(grepl("^alpha", r$output)), info = paste(r$output, collapse = "\n"))
  notes <- grep("^quorvel: running [0-9]+ threads? instead of 15: the process may not start more threads \\(ulimit -u\\)$",
                r$output)
  expect_length(notes, 1)
})

test_that("a quorvel.threads that is not a number of threads is an error", {
  cases <- list(list(0, "0"), list(-1, "-1"), list("4", "\"4\""), list(2.5, "2.5"),
                list(NA, "NA"), list(c(2, 3), "c(2, 3)"), list(Inf, "Inf"), list(TRUE, "TRUE"))
  d <- attachment_data(growing_network)
  m <- attachment_data(simulate_attachment(50, 1))
  for (case in cases) {
    old <- options(quorvel.threads = case[[1]])
    message <- paste("options(quorvel.threads) must be a whole number of at least 1,",
                     "or NULL for the default team, not", case[[2]])
    for (f in list(function() attachment_data(growing_network), function() estimate_alpha(d),
                   function() estimate_alpha(m$class_totals, as.matrix(m), m$step_events,
                                             m$class_values))) {
      e <- tryCatch(f(), error = identity)
      expect_s3_class(e, "quorvel_input_error")
      expect_identical(conditionMessage(e), message)
    }
    options(old)
  }
  # Whole numbers of either type are teams.
  for (n in list(2L, 3)) {
    old <- options(quorvel.threads = n)
    expect_equal(estimate_alpha(d)$alpha, estimate_alpha(d)$alpha)
    team <- quorvelnet::qn_team_begin()
    quorvelnet::qn_team_end(team$previous)
    expect_identical(team$wanted, as.integer(n))
    options(old)
  }
})

test_that("the default team is half the processors, and OMP_NUM_THREADS asks for another", {
  code <- c("library(quorvel)",
            "d <- attachment_data(growing_network)",
            "t <- quorvelnet::qn_team_begin(); quorvelnet::qn_team_end(t$previous)",
            "estimate_alpha(d); estimate_alpha(d)",
            "cat('team', t$wanted, t$team, t$processors, fill = TRUE)")
  team_line <- function(r) {
    line <- grep("^team", r$output, value = TRUE)
    as.numeric(strsplit(line, " ")[[1]][-1])
  }
  r <- run_limited(code)
  expect_identical(r$status, 0L)
  t <- team_line(r)
  expect_identical(t[1], max(1, floor(t[3] / 2)))
  r <- run_limited(code, env = "OMP_NUM_THREADS=3")
  expect_identical(team_line(r)[1], 3)
  # One the runtime cannot read either: said once, and the default runs.
  r <- run_limited(code, env = "OMP_NUM_THREADS=2.5")
  expect_identical(r$status, 0L)
  expect_identical(team_line(r)[1], t[1])
  said <- grep("^quorvel: OMP_NUM_THREADS", r$output, value = TRUE)
  expect_identical(said, paste("quorvel: OMP_NUM_THREADS=\"2.5\" is not a whole number of",
                               "at least 1; running the default team"))
})
