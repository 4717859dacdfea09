# qn_any_na() against anyNA() on each type, with the NA first, last, alone
# or absent, in vectors long enough to be split among threads.
test_that("qn_any_na() agrees with anyNA()", {
  n <- 300001
  cases <- list(
    logical = rep(c(TRUE, FALSE), length.out = n),
    integer = seq_len(n),
    double = seq_len(n) / 3,
    character = as.character(seq_len(n)),
    factor = factor(seq_len(n) %% 7)
  )
  for (kind in names(cases)) {
    x <- cases[[kind]]
    na <- if (is.factor(x)) NA_integer_ else x[NA_integer_][1]
    for (at in list(integer(0), 1L, n, c(17L, n %/% 2L))) {
      y <- x
      if (is.factor(y)) y <- unclass(y)
      y[at] <- na
      expect_identical(quorvelnet::qn_any_na(y), anyNA(y), info = paste(kind, toString(at)))
    }
    expect_false(quorvelnet::qn_any_na(x[0]), info = kind)
  }
  expect_true(quorvelnet::qn_any_na(c(1, NaN, 3)))
  expect_true(quorvelnet::qn_any_na(c(-Inf, NA_real_)))
  expect_false(quorvelnet::qn_any_na(c(-Inf, Inf)))
})

test_that("qn_any_na() refuses what it does not read", {
  for (x in list(list(1, NA), 1i, NULL)) {
    expect_error(quorvelnet::qn_any_na(x),
                 "x must be a logical, integer, double or character vector",
                 class = "std::invalid_argument", fixed = TRUE)
  }
})
