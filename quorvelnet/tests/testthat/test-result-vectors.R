# The ingestion's columns live outside R's vector heap: they must behave as
# any R vector, and a loop of calls must give back what it dropped.

test_that("the columns survive serialisation, copies and edits as R vectors do", {
  r <- qn_ingest(c(2L, 3L, 3L, 4L, 4L), c(1L, 1L, 2L, 1L, 3L), c(0, 1, 1, 2, 2), TRUE, FALSE)
  back <- unserialize(serialize(r, NULL))
  expect_identical(back, r)
  x <- r$changes
  y <- x
  y[1] <- 99L
  expect_identical(x, r$changes)
  expect_identical(y[-1], x[-1])
  expect_identical(y[1], 99L)
})

test_that("a loop of ingestions gives back the results it dropped", {
  set.seed(5)
  e <- 2e5
  from <- c(1L, rep(seq_len(e / 10) + 1L, each = 10))
  to <- c(1L, as.integer(pmax(1, floor(runif(e) * rep(seq_len(e / 10), each = 10)))))
  time <- c(0L, rep(seq_len(e / 10), each = 10))
  invisible(gc())
  base <- qn_results_held()
  r <- qn_ingest(from, to, time, TRUE, FALSE)
  one <- qn_results_held() - base
  expect_gt(one, 8 * e)
  most <- 0
  calls <- ceiling(3 * 2^26 / one)
  for (i in seq_len(calls)) {
    r <- qn_ingest(from, to, time, TRUE, FALSE)
    most <- max(most, qn_results_held() - base)
  }
  # At most 64 MB and a call's worth and a half more than the one kept
  # since the last collection.
  expect_lte(most, 2^26 + 3 * one)
  rm(r)
  invisible(gc())
  expect_identical(qn_results_held(), base)
})
