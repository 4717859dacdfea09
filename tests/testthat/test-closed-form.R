# One step, two classes holding one member each, one event: with class values
# (1, k) the score is z2 ln k - ln k * k^a / (1 + k^a), whose root is
# a = log_k(z2 / z1), and the information is (ln k)^2 k^a / (1 + k^a)^2.
test_that("one-step problems return the closed-form root and variance", {
  cases <- list(
    list(name = "values (1, e), totals (0.5, 0.5): root 0",
         Z = c(0.5, 0.5), k = c(1, exp(1)),
         alpha = 0, alpha_tol = 2^-52, variance = 4),
    list(name = "values (1, 2), totals (0.25, 0.75): root log2(3)",
         Z = c(0.25, 0.75), k = c(1, 2),
         alpha = log2(3), alpha_tol = 1e-15,
         variance = 16 / (3 * log(2)^2)),
    list(name = "values (1, 2), totals (0.1, 0.9): maximum beyond 2",
         Z = c(0.1, 0.9), k = c(1, 2),
         alpha = 2, alpha_tol = 1e-15, variance = 25 / (4 * log(2)^2)),
    list(name = "values (1, 2), totals (0.9, 0.1): maximum below -2",
         Z = c(0.9, 0.1), k = c(1, 2),
         alpha = -2, alpha_tol = 1e-15, variance = 25 / (4 * log(2)^2))
  )
  for (case in cases) {
    fit <- one_step(case$Z, case$k)
    expect_identical(names(fit), c("alpha", "variance"))
    expect_type(fit$alpha, "double")
    expect_length(fit$alpha, 1)
    expect_lte(abs(fit$alpha - case$alpha), case$alpha_tol)
    # The variance is evaluated at the returned root, not at the exact one;
    # 1e-14 covers that and the rounding of the information sums.
    expect_equal(fit$variance, case$variance, tolerance = 1e-14,
                 label = case$name)
  }
})

test_that("two steps, three classes: the score vanishes at the estimate", {
  n <- rbind(c(1, 2, 3), c(2, 2, 2))
  fit <- core(c(1, 2, 3), n, c(2, 4), c(1, 2, 3))
  expect_equal(fit$alpha, 0.712, tolerance = 1e-3)
  expect_equal(fit$variance, 1.10, tolerance = 1e-2)
  expect_lt(abs(reference_score(fit$alpha, c(1, 2, 3), n, c(2, 4), c(1, 2, 3))),
            1e-13)
  expect_equal(fit$variance,
               1 / reference_information(fit$alpha, c(1, 2, 3), n, c(2, 4),
                                         c(1, 2, 3)),
               tolerance = 1e-13)
})
