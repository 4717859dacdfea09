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

test_that("plot's band and replicates are checked, and each band draws", {
  fit <- estimate_alpha(attachment_data(growing_network))
  dense_data <- attachment_data(growing_network)
  dense <- estimate_alpha(dense_data$class_totals, as.matrix(dense_data),
                          dense_data$step_events, dense_data$class_values)
  cases <- list(
    list(quote(plot(fit, band = "boot")),
         'band must be "bootstrap", "information", "none" or NULL (chosen by size)'),
    list(quote(plot(fit, band = c("none", "information"))),
         'band must be "bootstrap", "information", "none" or NULL (chosen by size)'),
    list(quote(plot(fit, B = 10)),
         "B must be a whole number of at least 20 (the bootstrap's replicates)"),
    list(quote(plot(fit, B = 50.5)),
         "B must be a whole number of at least 20 (the bootstrap's replicates)"),
    list(quote(plot(dense, band = "bootstrap")),
         'band = "bootstrap" needs a fit from attachment_data()'))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "quorvel_input_error")
  device <- counting_device()
  on.exit(device$close())
  for (band in list(NULL, "bootstrap", "information", "none")) {
    expect_no_warning(plot(fit, band = band, B = 40))
    # The axes stay within the points' own range, a decade or so beyond.
    expect_gt(10^par("usr")[1], 1e-3)
  }
  expect_no_warning(plot(dense))
})

test_that("the information band holds the expected totals and widens as a count does", {
  fit <- estimate_alpha(attachment_data(growing_network))
  e <- quorvel:::expected_totals(fit$alpha, fit$data)
  b <- quorvel:::information_band(fit$alpha, fit$variance, fit$data, e)
  expect_true(all(b$lower <= e & e <= b$upper))
  # At least the Poisson half-width 1.96 sqrt(E), and close to it where
  # the estimate's uncertainty adds little.
  big <- e > 20
  half <- b$upper - e
  expect_true(all(half >= qnorm(0.975) * sqrt(e) * (1 - 1e-12)))
  expect_equal(b$lower[big], pmax(e - half, 0)[big])
  expect_equal(half[big], qnorm(0.975) * sqrt(e[big]), tolerance = 0.5)
  # The redrawn band of the same classes is of the same width, within the
  # bootstrap's own spread.
  boot <- quorvel:::totals_band(fit$alpha, fit$data, 400)
  expect_equal(median((boot$upper - boot$lower)[big] / (2 * half[big])), 1, tolerance = 0.2)
})

test_that("progress bars are silent when off and shown when asked for", {
  d <- attachment_data(growing_network)
  fit <- estimate_alpha(d)
  old <- options(quorvel.progress = FALSE, cli.progress_show_after = 0)
  on.exit(options(old))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_silent(plot(fit, band = "bootstrap", B = 40))
  expect_silent(simulate_attachment(300, 1))
  expect_silent(attachment_function(d))
  options(quorvel.progress = TRUE)
  shown <- capture.output(r <- attachment_function(d), type = "message")
  expect_true(any(grepl("Choosing lambda", shown)))
  options(quorvel.progress = "yes")
  expect_error(attachment_function(d),
               'options(quorvel.progress) must be TRUE, FALSE or NULL, not "yes"',
               fixed = TRUE, class = "quorvel_input_error")
})

test_that("the offset's profile spans its 95% interval, and reaches k0 = 0 where it is a point", {
  cut_of <- function(p) max(p$loglik) - qchisq(0.95, 1) / 2
  set.seed(7)
  net <- simulate_attachment(3000, alpha = 1, edges_per_step = 2, offset = 4)
  fit <- estimate_alpha(attachment_data(net), offset = "estimate")
  p <- quorvel:::offset_profile(fit)
  expect_true(all(p$loglik[c(1, nrow(p))] < cut_of(p)))
  expect_true(all(diff(p$offset) > 0))
  set.seed(1)
  d <- attachment_data(sample(1:25, 66, TRUE), sample(1:25, 66, TRUE), 1:66, directed = FALSE)
  zero <- estimate_alpha(d, offset = "estimate")
  p <- quorvel:::offset_profile(zero)
  expect_identical(p$offset[1], 0)
  expect_equal(max(p$loglik), as.numeric(logLik(zero)), tolerance = 1e-9)
  pdf(NULL)
  on.exit(dev.off())
  expect_no_warning(plot(zero, which = 3))
})

test_that("plot() of an attachment function is at print()'s scale, with xlim in degrees", {
  af <- attachment_function(attachment_data(growing_network), lambda = 1)
  pdf(NULL)
  on.exit(dev.off())
  plot(af, xlim = c(0, 20))
  usr <- par("usr")
  # A log axis of class values (degree + offset 1) from 1 to 21, widened by
  # 4% of its span on each side.
  span <- log10(21) - log10(1)
  expect_equal(usr[1:2], c(log10(1) - 0.04 * span, log10(21) + 0.04 * span), tolerance = 1e-12)
  # The y axis holds the values as coef() gives them (1 at the reference),
  # with 15% of their log range to spare on each side.
  v <- coef(af)[is.finite(coef(af)) & coef(af) > 0]
  expect_true(10^usr[3] < min(v) && max(v) < 10^usr[4])
  expect_identical(unname(coef(af)[af$reference]), 1)
})
