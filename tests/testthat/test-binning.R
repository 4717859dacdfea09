# attachment_data(steps = , classes = ): binned steps against the reference
# builder on the binned times, binned classes against the pooled columns of
# the unbinned matrix, and the arguments' errors.

test_that("binned steps are the steps of the edges with their times binned", {
  set.seed(7)
  net <- simulate_attachment(400, alpha = 1, edges_per_step = 3)
  net$time <- net$time * 10
  u <- sort(unique(net$time))
  cases <- list(
    # A number of steps: runs of about equal numbers of edges.
    list(steps = 7, group = function(t) {
      idx <- match(t, u)
      count <- tabulate(idx, length(u))
      (floor((cumsum(count) - count) * 7 / length(t)) + 1)[idx]
    }),
    # Break times: a new step at each break.
    list(steps = c(5, 100, 1000, 3990), group = function(t) findInterval(t, c(5, 100, 1000, 3990))),
    # More steps than times: the data unchanged.
    list(steps = 1e6, group = function(t) t))
  for (case in cases) {
    d <- attachment_data(net, steps = case$steps)
    g <- case$group(net$time)
    ref <- reference_attachment_data(net$from, net$to, g)
    expect_identical(as.matrix(d), ref$class_sizes)
    expect_identical(d$class_totals, ref$class_totals)
    expect_identical(d$step_events, ref$step_events)
    # Each step's time is its earliest edge's.
    first <- tapply(net$time, g, min)
    expect_identical(d$times, as.vector(first[as.character(ref$times)]))
  }
  expect_lte(length(attachment_data(net, steps = 7)$step_events), 7)
})

test_that("break times of dates bin date times", {
  day <- as.Date("2024-01-01")
  d <- attachment_data(c(2, 3, 4, 5, 6), c(1, 1, 2, 1, 3), day + c(0, 3, 10, 12, 40),
                       steps = day + c(5, 20))
  ref <- reference_attachment_data(c(2, 3, 4, 5, 6), c(1, 1, 2, 1, 3), c(0, 0, 1, 1, 2))
  expect_identical(as.matrix(d), ref$class_sizes)
  expect_s3_class(d$times, "Date")
  expect_identical(d$times, day + c(10, 40))
})

test_that("binned classes pool the columns of the unbinned matrix", {
  set.seed(8)
  net <- simulate_attachment(2000, alpha = 1.2, edges_per_step = 3)
  full <- attachment_data(net)
  for (bins in c(1, 5, 12, 500)) {
    d <- attachment_data(net, classes = bins)
    lv <- log(full$class_values)
    bin <- pmin(bins, floor(bins * (lv - lv[1]) / (max(lv) - lv[1])) + 1)
    bin <- match(bin, unique(bin))
    expect_lte(length(d$class_values), bins)
    expect_identical(as.matrix(d), unname(t(rowsum(t(as.matrix(full)), bin))))
    expect_identical(d$class_totals, as.vector(rowsum(full$class_totals, bin)))
    lo <- as.vector(tapply(full$class_values, bin, min))
    hi <- as.vector(tapply(full$class_values, bin, max))
    expect_identical(d$class_values, sqrt(lo * hi))
    expect_identical(d$degrees, as.vector(tapply(full$degrees, bin, min)))
    expect_identical(d$binning$classes$upper, as.vector(tapply(full$degrees, bin, max)))
    # The engine's estimate still agrees with the dense routine on the pooled matrix.
    if (length(d$class_values) > 1) {
      fit <- estimate_alpha(d)
      dense <- estimate_alpha(d$class_totals, as.matrix(d), d$step_events, d$class_values)
      expect_equal(fit$alpha, dense$alpha, tolerance = 1e-12)
    }
  }
  # Both at once, and the print method says how.
  d <- attachment_data(net, steps = 50, classes = 10)
  out <- capture.output(print(d))
  expect_true(any(grepl("^classes binned: in-degrees 0 to [0-9]+ in [0-9]+ of 10 logarithmic bins", out)))
  expect_true(any(grepl("^steps binned: 2001 distinct times in at most 50 steps", out)))
  expect_false(any(grepl("binned", capture.output(print(full)))))
})

test_that("bad steps and classes are refused with errors that name them", {
  e <- data.frame(from = 2:5, to = c(1, 1, 2, 3), time = 1:4)
  cases <- list(
    list(quote(attachment_data(e, steps = -1)),
         "steps must be a whole number of at least 1, or break times; not -1"),
    list(quote(attachment_data(e, steps = 2.5)),
         "steps must be a whole number of at least 1, or break times; not 2.5"),
    list(quote(attachment_data(e, steps = NA_real_)),
         "steps must be a whole number of at least 1, or break times; not NA"),
    list(quote(attachment_data(e, steps = c(3, 2))),
         "the break times in steps must be increasing, without NA"),
    list(quote(attachment_data(e, steps = c(1, 1))),
         "the break times in steps must be increasing, without NA"),
    list(quote(attachment_data(e, steps = c("a", "b"))),
         "steps must be a whole number of at least 1, or break times of the kind of time"),
    list(quote(attachment_data(e, classes = 0)),
         "classes must be a whole number of at least 1, not 0"),
    list(quote(attachment_data(e, classes = 1.5)),
         "classes must be a whole number of at least 1, not 1.5"),
    list(quote(attachment_data(e, classes = c(2, 3))),
         "classes must be a whole number of at least 1, not 2 3"))
  expect_input_errors(cases)
})

test_that("break times of other units or classes are converted to those of time, or refused", {
  # Times in hours, breaks in days: a break at 1 day is at 24 hours.
  hours <- as.difftime(c(0, 5, 20, 30, 50), units = "hours")
  by_days <- attachment_data(c(2, 3, 4, 5, 6), c(1, 1, 2, 1, 3), hours,
                             steps = as.difftime(c(1, 2), units = "days"))
  by_hours <- attachment_data(c(2, 3, 4, 5, 6), c(1, 1, 2, 1, 3), hours,
                              steps = as.difftime(c(24, 48), units = "hours"))
  expect_identical(as.matrix(by_days), as.matrix(by_hours))
  expect_identical(by_days$step_events, by_hours$step_events)
  # Date breaks against date-times: midnight in the time zone of the times.
  t0 <- as.POSIXct("2024-01-01 00:00", tz = "Asia/Tokyo")
  times <- t0 + 3600 * c(0, 30, 40, 60, 80)
  a <- attachment_data(c(2, 3, 4, 5, 6), c(1, 1, 2, 1, 3), times,
                       steps = as.Date(c("2024-01-02", "2024-01-03")))
  b <- attachment_data(c(2, 3, 4, 5, 6), c(1, 1, 2, 1, 3), times,
                       steps = as.POSIXct(c("2024-01-02", "2024-01-03"), tz = "Asia/Tokyo"))
  expect_identical(as.matrix(a), as.matrix(b))
  expect_gt(length(a$step_events), 1)
  expect_input_errors(list(
    list(quote(attachment_data(c(2, 3, 4), c(1, 1, 2), as.Date("2024-01-01") + 0:2,
                               steps = c(19724, 19725))),
         paste("the break times in steps (numeric) cannot be compared with time (Date):",
               "give break times of the class of time")),
    list(quote(attachment_data(c(2, 3, 4), c(1, 1, 2), 0:2, steps = as.Date("2024-01-01") + 0:1)),
         paste("the break times in steps (Date) cannot be compared with time (integer):",
               "give break times of the class of time"))))
})
