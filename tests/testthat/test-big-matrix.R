# Opt-in (QUORVEL_BIG_TESTS=true and 20 GiB of free memory; `make check-big`):
# a double matrix of 2^16 rows and 2^15 + 1 columns, more than 2^31 elements
# (16 GiB), whose only non-zero columns are the last three, at element
# offsets beyond 2^31 - 1.  A 32-bit index would wrap and read the wrong
# elements; read correctly, the zero columns add exact zeros to every sum, so
# the result is bit for bit that of the problem restricted to the last
# columns.
test_that("a matrix of more than 2^31 elements is read at 64-bit offsets", {
  skip_if_not(identical(Sys.getenv("QUORVEL_BIG_TESTS"), "true"),
              "set QUORVEL_BIG_TESTS=true to run")
  meminfo <- readLines("/proc/meminfo")
  available <- as.numeric(sub("\\D+(\\d+).*", "\\1",
                              grep("^MemAvailable:", meminfo, value = TRUE))) * 1024
  skip_if(length(available) != 1 || available < 20 * 2^30,
          "needs 20 GiB of free memory")

  steps <- 2^16
  classes <- 2^15 + 1
  last <- (classes - 2):classes
  n <- matrix(0, steps, classes)
  set.seed(8)
  n[, last] <- rpois(3 * steps, 2) + 1
  m <- rpois(steps, 2) + 1
  k <- seq_len(classes) / 4096 + 1
  Z <- numeric(classes)
  Z[last] <- colSums(m * n[, last] * rep(k[last]^0.5, each = steps) /
                       as.vector(n[, last] %*% k[last]^0.5))

  started <- Sys.time()
  big <- core(Z, n, m, k)
  elapsed <- as.numeric(Sys.time() - started, units = "secs")
  small <- core(Z[last], n[, last], m, k[last])
  message(sprintf("2^16 x (2^15 + 1) estimate: alpha %.17g in %.1f s", big$alpha, elapsed))
  expect_identical(big, small)
  expect_lt(abs(big$alpha - 0.5), 0.5)
})
