# The estimate against an independent computation: the score and information
# written with matrix products in R, the root found by stats::uniroot.
test_that("the estimate agrees with uniroot on the vectorised score", {
  for (seed in 1:3) {
    p <- random_problem(60, 7, seed = seed)
    fit <- core(p$Z, p$n, p$m, p$k)
    root <- uniroot(reference_score, c(-2, 2), Z = p$Z, n = p$n, m = p$m,
                    k = p$k, tol = .Machine$double.eps)$root
    # Both roots are within a few ulps of the true one, limited by the
    # rounding of the score near its zero.
    expect_equal(fit$alpha, root, tolerance = 1e-12)
    expect_equal(fit$variance,
                 1 / reference_information(fit$alpha, p$Z, p$n, p$m, p$k),
                 tolerance = 1e-12)
  }
})
