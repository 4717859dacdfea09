# The same at the scale of 1e8 edges (opt-in: QUORVEL_BIG_TESTS=true, about
# 10 GB and three minutes): simulation, ingestion and the estimate each stop
# inside their work on SIGINT, and the session goes on.  How soon is
# measured by tools/poll-gaps.sh and tools/time-limit.R, not asserted.
test_that("SIGINT stops work on 1e8 edges", {
  skip_on_os("windows")
  skip_if_not(identical(Sys.getenv("QUORVEL_BIG_TESTS"), "true"),
              "set QUORVEL_BIG_TESTS=true to run")
  net <- c("set.seed(1)", "net <- simulate_attachment(1e7, alpha = 1, edges_per_step = 10)")
  cases <- list(
    simulation = list(setup = character(),
                      long = "simulate_attachment(1e7, alpha = 1, edges_per_step = 10)"),
    ingestion = list(setup = net, long = "with(net, attachment_data(from, to, time))"),
    estimate = list(setup = c(net, "d <- with(net, attachment_data(from, to, time))", "rm(net)"),
                    long = "for (a in 1:20) quorvelnet::qn_evaluate(quorvel:::engine_events(d), a / 10)"))
  for (name in names(cases)) {
    case <- cases[[name]]
    r <- interrupt_run(case$setup, case$long,
                       "length(attachment_data(2:5, c(1, 1, 2, 3), 0:3)$step_events)",
                       after = 2)
    expect_identical(r$res, "interrupted", label = name)
    expect_false(r$done, label = name)
    expect_identical(r$again, 3L, label = name)
  }
})
