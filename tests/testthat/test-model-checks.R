# summary() of a single alpha refits the three models that relax one of its
# assumptions and says which the data prefer.

words <- function(x) gsub("\\s+", " ", paste(capture.output(x), collapse = " "))

test_that("the checks name the richer model the data prefer, and only that", {
  set.seed(3)
  drifting <- attachment_data(simulate_attachment(steps = 1500, edges_per_step = 3,
                                                  alpha = seq(0.4, 1.4, length.out = 1500)))
  s <- summary(estimate_alpha(drifting))
  expect_identical(s$checks$check, c("one alpha over time (4 windows of equal events)",
                                     "the shape, attachment_function(d)",
                                     "node fitness, estimate_fitness(d)",
                                     "node ageing, estimate_alpha(d, ageing = TRUE)"))
  w <- estimate_alpha(drifting, windows = 4)$test
  expect_true(w$p.value < 0.05)
  expect_identical(s$checks$disagrees[1], TRUE)
  out <- words(print(s))
  expect_match(out, "Checks on the same data: one alpha over time (4 windows of equal events):",
               fixed = TRUE)
  expect_match(out, "one alpha throughout is rejected at the 5% level", fixed = TRUE)
  expect_match(out, "At least one check prefers a model with more in it than one power law",
               fixed = TRUE)
  expect_false(grepl("Check with attachment_function", out, fixed = TRUE))

  # Each verdict as its own fit gives it.
  expect_identical(s$checks$disagrees[2],
                   startsWith(quorvel:::departure(attachment_function(drifting)),
                              "The fit departs"))
  f <- estimate_fitness(drifting)
  expect_identical(s$checks$disagrees[3],
                   is.finite(f$shape) && unname(f$heldout[1] - f$heldout[2]) > 2)
  a <- estimate_alpha(drifting, ageing = TRUE)
  expect_identical(s$checks$disagrees[4], quorvel:::ageing_lr(a)$p.value < 0.05)
})

test_that("where none prefers a richer model the summary says so", {
  set.seed(12)
  d <- attachment_data(simulate_attachment(steps = 1500, edges_per_step = 3, alpha = 1))
  s <- summary(estimate_alpha(d))
  expect_identical(s$checks$disagrees, c(FALSE, FALSE, FALSE, FALSE))
  expect_match(words(print(s)), "None of the checks prefers a richer model.", fixed = TRUE)
  # With the offset estimated, ageing's check estimates it too.
  e <- summary(estimate_alpha(d, offset = "estimate"))
  expect_match(e$checks$result[4], "no ageing is not rejected at the 5% level", fixed = TRUE)
})

test_that("checks = FALSE, large fits and matrix input keep the pointer instead", {
  d <- attachment_data(growing_network)
  fit <- estimate_alpha(d)
  expect_null(summary(fit, checks = FALSE)$checks)
  big <- fit
  big$events <- 2e6
  expect_null(summary(big)$checks)
  expect_match(words(print(summary(big))), "Check with attachment_function(d) (the shape)",
               fixed = TRUE)
  m <- estimate_alpha(c(2, 3), matrix(c(1, 1, 1, 1), 2), c(2, 3), c(1, 2))
  expect_null(summary(m, checks = TRUE)$checks)
})

test_that("a check that cannot be fitted says why and gives no verdict", {
  # Two steps cannot make four windows.
  d <- attachment_data(data.frame(from = c(2, 3, 4, 4), to = c(1, 1, 1, 2),
                                  time = c(1, 2, 3, 3)))
  s <- summary(estimate_alpha(d), checks = TRUE)
  expect_true(is.na(s$checks$disagrees[1]))
  expect_match(s$checks$result[1], "^not run: ")
  expect_false(grepl("None of the checks", words(print(s)), fixed = TRUE))
})

test_that("checks must be TRUE, FALSE or NULL", {
  fit <- estimate_alpha(attachment_data(growing_network))
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1)) {
    e <- expect_error(summary(fit, checks = bad), class = "quorvel_input_error")
    expect_identical(conditionMessage(e), paste(
      "checks must be TRUE, FALSE or NULL (run them up to 1e6 events), not",
      paste(format(bad, trim = TRUE), collapse = " ")))
  }
})
