sufficient <- function(d) d[c("class_totals", "class_sizes", "step_events", "class_values")]

test_that("the sufficient statistics match a step-by-step reference", {
  for (seed in 1:12) {
    e <- random_edges(seed)
    got <- attachment_data(e$from, e$to, e$time)
    expect_s3_class(got, "quorvel_data")
    expect_identical(sufficient(got), brute_attachment(e$from, e$to, e$time),
                     label = paste("seed", seed))
  }
  e <- random_edges(99)
  expect_identical(sufficient(attachment_data(e$from, e$to, e$time, offset = 0.5)),
                   brute_attachment(e$from, e$to, e$time, offset = 0.5))
})

test_that("a hand-worked network gives the documented counts", {
  # Time 0: 2 -> 1 (node 1 not yet seen: not an event, but it is received).
  # Time 1: 3 -> 1, 3 -> 2, 2 -> 2 (a self-loop, removed).
  # Time 2: 4 -> 1, 4 -> 3.
  d <- attachment_data(c(2, 3, 3, 2, 4, 4), c(1, 1, 2, 2, 1, 3),
                       c(0, 1, 1, 1, 2, 2))
  # At the start of time 1 nodes 1 (in-degree 1) and 2 (in-degree 0) exist;
  # at the start of time 2 nodes 1 (2), 2 (1) and 3 (0).
  expect_identical(d$degrees, c(0, 1, 2))
  expect_identical(d$class_values, c(1, 2, 3))
  expect_identical(d$class_sizes, rbind(c(1, 1, 0), c(1, 1, 1)))
  expect_identical(d$step_events, c(2, 2))
  # Events: at time 1 to degrees 1 and 0; at time 2 to degrees 2 and 0.
  expect_identical(d$class_totals, c(2, 1, 1))
  expect_identical(d$times, c(1, 2))
  expect_identical(d$dropped, c(self_loops = 1L, unseen_targets = 1L))
})

test_that("the result goes straight into estimate_alpha", {
  d <- with(growing_network, attachment_data(from, to, time))
  fit <- estimate_alpha(d)
  direct <- estimate_alpha(d$class_totals, d$class_sizes, d$step_events,
                           d$class_values)
  expect_identical(fit[c("alpha", "variance")], direct[c("alpha", "variance")])
  # The bundled network was simulated with alpha = 0.8.
  expect_lt(abs(fit$alpha - 0.8), 3 * sqrt(fit$variance))
})

test_that("edge cases: no edges, a single step, all events to one class", {
  empty <- attachment_data(integer(), integer(), integer())
  expect_identical(dim(empty$class_sizes), c(0L, 0L))
  expect_length(empty$step_events, 0)
  expect_error(estimate_alpha(empty), class = "quorvel_input_error")

  # A single step: nobody exists before it, so there are no events.
  one <- attachment_data(c(2, 3), c(1, 1), c(5, 5))
  expect_length(one$step_events, 0)
  expect_identical(one$dropped[["unseen_targets"]], 2L)

  # A chain: every event goes to the newest node, of in-degree 0.
  chain <- attachment_data(2:30, 1:29, 1:29)
  expect_identical(chain$class_totals[chain$degrees == 0], 28)
  expect_true(all(chain$class_totals[chain$degrees > 0] == 0))
  expect_warning(fit <- estimate_alpha(chain), "the maximum may lie outside \\[-2, 2\\]",
                 class = "quorvel_fit_warning")
  expect_lte(abs(fit$alpha + 2), 1e-8)
})

test_that("malformed edge lists are refused with a clear message", {
  cases <- list(
    list(args = list(1:3, 1:2, 1:3),
         message = "from, to and time must have the same length (3, 2 and 3)"),
    list(args = list(c(1, NA), 1:2, 1:2),
         message = "from, to and time must not contain NA"),
    list(args = list(1:2, 1:2, c(1, NA)),
         message = "from, to and time must not contain NA"),
    list(args = list(1:2, 2:1, 1:2, offset = 0),
         message = "offset must be a single positive number"),
    list(args = list(1:2, 2:1, 1:2, offset = c(1, 2)),
         message = "offset must be a single positive number")
  )
  for (case in cases) {
    err <- tryCatch(do.call(attachment_data, case$args), error = identity)
    expect_s3_class(err, "quorvel_input_error")
    expect_identical(conditionMessage(err), case$message)
  }
})
