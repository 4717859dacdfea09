test_that("a call, successful or failed, leaves the random-number stream alone", {
  p <- random_problem(40, 3, seed = 4)
  set.seed(11)
  expected <- runif(5)
  for (call in list(function() core(p$Z, p$n, p$m, p$k),
                    function() try(core(p$Z, 1, p$m, p$k), silent = TRUE))) {
    set.seed(11)
    first <- runif(2)
    call()
    expect_identical(c(first, runif(3)), expected)
  }
})
