# What printed conclusions say beyond their numbers: the model's checks, and
# where a p-value or a rejection means less than it seems.

test_that("summary(), windows and anova() say what their numbers rest on", {
  d <- attachment_data(growing_network)
  out <- gsub("\\s+", " ", paste(capture.output(summary(estimate_alpha(d), checks = FALSE)),
                                     collapse = " "))
  expect_match(out, "Check with attachment_function(d) (the shape), estimate_alpha(d, windows =",
               fixed = TRUE)
  # Not for the matrix form, which has no data to check.
  m <- capture.output(summary(estimate_alpha(c(2, 3), matrix(c(1, 1, 1, 1), 2), c(2, 3),
                                             c(1, 2))))
  expect_false(any(grepl("Check with", m)))
  w <- gsub("\\s+", " ", paste(capture.output(print(estimate_alpha(d, windows = 3))),
                              collapse = " "))
  expect_match(w, "(a small p says the model with one alpha does not hold: alpha may change,",
               fixed = TRUE)
  words <- function(x) gsub("\\s+", " ", paste(x, collapse = " "))
  a <- words(attr(anova(estimate_alpha(d), attachment_function(d)), "heading"))
  expect_match(a, "where lambda was chosen from the data the p-value does not allow for that",
               fixed = TRUE)
  a1 <- words(attr(anova(estimate_alpha(d), attachment_function(d, lambda = 1)), "heading"))
  expect_false(grepl("was chosen from the data", a1))
})

test_that("a penalised fit's reference class has no interval of its own", {
  af <- attachment_function(attachment_data(growing_network), lambda = 1)
  expect_identical(af$std_error[af$reference], NA_real_)
  tab <- tidy(af, conf.int = TRUE)
  expect_true(is.na(tab$conf.low[af$reference]) && is.na(tab$conf.high[af$reference]))
  expect_true(all(is.finite(af$std_error[-af$reference][af$class_totals[-af$reference] > 0])))
})

test_that("print()'s verdict judges the values against the power law with the offset estimated", {
  d <- attachment_data(growing_network)
  af <- attachment_function(d, lambda = 1)
  expect_identical(af$power_offset, coef(estimate_alpha(d, offset = "estimate")))
  expect_match(quorvel:::departure(af), sprintf(
    "^The fit stays close to the power law \\(in-degree \\+ %s\\)\\^%s \\(offset and alpha estimated\\)",
    format(af$power_offset[["offset"]], digits = 3), format(af$power_offset[["alpha"]], digits = 3)))
  # Binned classes have no offset to estimate: the power law at the data's.
  b <- attachment_function(attachment_data(growing_network, classes = 15), lambda = 1)
  expect_null(b$power_offset)
  expect_match(quorvel:::departure(b), "the power law k\\^")
})
