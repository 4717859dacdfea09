# A user interrupt (Ctrl-C, SIGINT) stops long native work between chunks
# of it; the session survives and can compute again.  Each case runs in its
# own R process (helper-interrupt.R), which signals when its setup is done;
# the interrupt follows half a second later.
test_that("SIGINT stops long native work and leaves the session usable", {
  skip_on_os("windows")
  cases <- list(
    "matrix estimate" = list(
      # 3e6 x 25 doubles (600 MB); NaN events make every score NaN, so the
      # root finder runs its 56 evaluations over the whole matrix: seconds
      # on one thread.
      setup = c("core <- function(...) .Call(quorvel:::quorvel_estimate_alpha_core, ...)",
                "n <- matrix(1, 3e6, 25)", "m <- rep(NaN, 3e6)"),
      long = "core(rep(1, 25), n, m, 1:25)",
      again = "core(c(0.25, 0.75), matrix(c(1, 1), 1), 1, c(1, 2))$alpha"),
    "estimate from event statistics" = list(
      # 3e7 steps of four changes each (one member in and out of each of two
      # classes): more than a second a pass on one thread, and several
      # passes from alpha = 1 to the estimate, log2(1/2) = -1.
      setup = c("T <- 3e7",
                "d <- structure(list(class_totals = c(2 * T, T), step_events = rep(3, T),",
                "  class_values = c(1, 2), changes = c(1L, 2L, rep(c(-1L, 1L, -2L, 2L), T - 1)),",
                "  change_start = c(0, 2 + 4 * (0:(T - 1)))), class = 'quorvel_data')"),
      long = "estimate_alpha(d)",
      again = "estimate_alpha(with(growing_network, attachment_data(from, to, time)))$alpha"),
    "simulation" = list(
      setup = character(),
      long = "simulate_attachment(1e7, alpha = 1, edges_per_step = 10)",
      again = "nrow(simulate_attachment(10, alpha = 1))"),
    "ingestion" = list(
      setup = c("set.seed(1)", "E <- 4e7",
                "from <- sample.int(1e7, E, TRUE)", "to <- sample.int(1e7, E, TRUE)",
                "time <- sort(sample.int(1e6, E, TRUE))"),
      long = "attachment_data(from, to, time)",
      again = "length(attachment_data(2:5, c(1, 1, 2, 3), 0:3)$step_events)"))
  for (name in names(cases)) {
    case <- cases[[name]]
    r <- interrupt_run(case$setup, case$long, case$again)
    expect_identical(r$res, "interrupted", label = name)
    # Stopped inside the native work, not when the work (seconds of it)
    # returned.  How soon after the signal is a benchmark's to say
    # (tools/poll-gaps.sh, tools/time-limit.R): a loaded machine delays it.
    expect_false(r$done, label = name)
    expect_true(is.numeric(r$again) && length(r$again) == 1 && is.finite(r$again),
                label = name)
  }
})

# A time limit reached inside native work is the R error it is, which
# tryCatch(error = ) sees, not an interrupt.
test_that("setTimeLimit() inside an engine call ends it with R's error", {
  set.seed(1)
  E <- 1e7
  from <- sample.int(1e6, E, TRUE)
  to <- sample.int(1e6, E, TRUE)
  time <- sample.int(1e5, E, TRUE)
  r <- tryCatch({
    setTimeLimit(elapsed = 0.2, transient = TRUE)
    attachment_data(from, to, time)
    "finished"
  }, error = function(e) conditionMessage(e), interrupt = function(e) "interrupt")
  setTimeLimit()
  expect_match(r, "elapsed time limit")
  expect_identical(length(attachment_data(2:5, c(1, 1, 2, 3), 0:3)$step_events), 3L)
})
