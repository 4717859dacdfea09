# A png device that counts the panels drawn on it; close() ends both.
counting_device <- function() {
  file <- tempfile(fileext = ".png")
  png(file, width = 800, height = 400)
  device <- new.env()
  device$panels <- 0
  setHook("plot.new", function() device$panels <- device$panels + 1)
  device$close <- function() {
    setHook("plot.new", NULL, "replace")
    dev.off()
    unlink(file)
  }
  device
}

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
  expect_error(plot(fit, which = 4),
               "which must be 1 (class totals), 2 (score), 3 (profile over the offset) or several",
               fixed = TRUE)
})

test_that("graphical parameters replace the defaults, and which keeps its order", {
  fit <- estimate_alpha(with(growing_network, attachment_data(from, to, time)))
  device <- counting_device()
  on.exit(device$close())
  expect_no_error(plot(fit, main = "x", xlab = "e", ylab = "o", log = "x"))
  expect_no_error(plot(fit, which = 2, main = "s", ylab = "u", type = "p"))
  expect_identical(device$panels, 2)
  # Repeats are drawn once; the last panel drawn is the last one asked for
  # (the class totals are on log axes, the score is not).
  device$panels <- 0
  plot(fit, which = c(1, 1))
  expect_identical(device$panels, 1)
  plot(fit, which = c(2, 1))
  expect_true(par("xlog"))
  plot(fit, which = c(1, 2))
  expect_false(par("xlog"))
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

test_that("the class-totals panel's band follows the fit and leaves the random stream alone", {
  fit <- estimate_alpha(attachment_data(growing_network))
  set.seed(5)
  before <- .Random.seed
  pdf(NULL)
  plot(fit, which = 1)
  dev.off()
  expect_identical(.Random.seed, before)
  band <- quorvel:::totals_band(fit$alpha, fit$data)
  expected <- quorvel:::expected_totals(fit$alpha, fit$data)
  # The band holds the expected totals of the well-filled classes and
  # widens with them as a count does (at least 2 sqrt(E) for E above 20).
  big <- expected > 20
  expect_true(all(band$lower[big] <= expected[big] & expected[big] <= band$upper[big]))
  expect_true(all(band$upper[big] - band$lower[big] >= 2 * sqrt(expected[big])))
})

test_that("a fitness fit draws its panels, and refuses what it cannot draw", {
  fit <- estimate_fitness(attachment_data(growing_network), shape = 4)
  device <- counting_device()
  on.exit(device$close())
  expect_no_error(plot(fit, which = 1:2, main = "m"))
  expect_identical(device$panels, 2)
  free <- estimate_fitness(attachment_data(growing_network), "free", shape = 4, lambda = 5)
  expect_no_error(plot(free, which = 1:2))
  expect_identical(device$panels, 4)
  cases <- list(
    list(quote(plot(fit, which = 3)),
         "which must be 1 (the attachment functions), 2 (the fitness) or both"),
    list(quote(plot(fit, min_events = 0)), "min_events must be a single number of at least 1"),
    list(quote(plot(fit, which = 2, min_events = 1e6)),
         "plot(which = 2) needs nodes with at least 1e+06 events: lower min_events"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "quorvel_input_error")
})
