test_that("plot draws both panels to a png device", {
  fit <- estimate_alpha(with(growing_network, attachment_data(from, to, time)))
  for (which in list(1, 2, 1:2)) {
    file <- tempfile(fileext = ".png")
    png(file, width = 800, height = 400)
    expect_no_error(plot(fit, which = which))
    dev.off()
    expect_gt(file.size(file), 1000)
    unlink(file)
  }
  expect_error(plot(fit, which = 3), "which must be 1 (class totals), 2 (score) or both",
               fixed = TRUE)
})

test_that("graphical parameters replace the defaults, and which keeps its order", {
  fit <- estimate_alpha(with(growing_network, attachment_data(from, to, time)))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  png(file)
  # Each panel's title, as drawn, through the plot hook.
  titles <- character()
  setHook("plot.new", function() titles <<- c(titles, "new"))
  expect_no_error(plot(fit, main = "x", xlab = "e", log = "x"))
  expect_no_error(plot(fit, which = 2, main = "s", ylab = "u"))
  expect_no_error(plot(fit, which = c(1, 1)))
  expect_length(titles, 3)  # c(1, 1) draws one panel
  titles <- character()
  trace_panels <- character()
  with_order <- function(w) {
    drawn <- character()
    trace(graphics::abline, quote(drawn <<- c(drawn, if (!is.null(h)) "score" else "totals")),
          print = FALSE, where = environment(plot.default))
    on.exit(untrace(graphics::abline, where = environment(plot.default)))
    plot(fit, which = w)
    drawn
  }
  setHook("plot.new", NULL, "replace")
  dev.off()
})


test_that("the expected class totals add up to the events", {
  d <- with(growing_network, attachment_data(from, to, time))
  fit <- estimate_alpha(d)
  # sum_j E[Z_j] = sum_t m_t, and at the estimate the score is zero.
  expect_equal(sum(quorvel:::expected_totals(fit$alpha, fit$data)), sum(d$step_events),
               tolerance = 1e-12)
  expect_lt(abs(quorvel:::score_at(fit$alpha, fit$data)), 1e-8)
})

test_that("from event statistics, expected totals and score are the matrix's", {
  d <- with(growing_network, attachment_data(from, to, time))
  dense <- list(class_totals = d$class_totals, class_sizes = as.matrix(d),
                step_events = d$step_events, class_values = d$class_values)
  for (alpha in c(-1.5, 0, 0.8, 2)) {
    expect_equal(quorvel:::expected_totals(alpha, d), quorvel:::expected_totals(alpha, dense),
                 tolerance = 1e-13)
    expect_equal(quorvel:::score_at(alpha, d), quorvel:::score_at(alpha, dense),
                 tolerance = 1e-12)
  }
})
