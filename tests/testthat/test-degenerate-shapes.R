# With no steps the score is the constant S = sum Z_j ln k_j; with no classes
# every step contributes 0/0.  Neither is an error: the root finder returns
# what its iteration gives and the variance is whatever 1/I is.
test_that("no steps or no classes give the root finder's degenerate results", {
  # Constant non-zero score: the iterates average towards (ax + 2 bx) / 3.
  fit <- core(1, matrix(0, 0, 1), numeric(), 2)
  expect_lte(abs(fit$alpha - 2 / 3), 4e-16)
  expect_identical(fit$variance, Inf)

  # S = 0 at both ends: the first iteration returns bx = 2.
  fit <- core(numeric(), matrix(0, 0, 0), numeric(), numeric())
  expect_identical(fit, list(alpha = 2, variance = Inf))
  fit <- core(c(0, 0), matrix(0, 0, 2), numeric(), c(1, 5))
  expect_identical(fit, list(alpha = 2, variance = Inf))

  # K = 0 with steps: every score is NaN, so b walks to -2.
  fit <- core(numeric(), matrix(1, 3, 0), c(1, 1, 1), numeric())
  expect_lte(abs(fit$alpha + 2), 2^-52)
  expect_identical(fit$variance, NaN)
})

test_that("non-finite and unvalidated inputs flow through without error", {
  # A row whose weights sum to zero makes the score NaN everywhere.
  fit <- core(c(1, 1), rbind(c(1, 1), c(0, 0)), c(1, 1), c(1, 2))
  expect_lte(abs(fit$alpha + 2), 2^-52)
  expect_true(is.nan(fit$variance))

  fit <- one_step(c(0.5, 0.5), c(1, NaN))
  expect_true(is.nan(fit$variance))
  # NA in a total makes S, and so every score, NaN: b walks to -2, where the
  # information (free of Z) is still finite.
  fit <- one_step(c(0.5, NA), c(1, 2))
  expect_lte(abs(fit$alpha + 2), 2^-52)
  expect_equal(fit$variance, 25 / (4 * log(2)^2), tolerance = 1e-14)
  # A class value of 0 gives ln 0 = -Inf; still a result, not an error.
  expect_named(one_step(c(0.5, 0.5), c(0, 2)), c("alpha", "variance"))
})
