# With one thread the estimate is defined bit for bit by the order of its
# operations; the plain-R implementation in helper-reference-order.R follows
# that order independently of the C++ passes (tiles, sweeps, vectorisation,
# lists of non-zeros).
fixtures <- local({
  set.seed(7)
  # Class values with short binary expansions, so that k^2 (evaluated at the
  # bracket end) is exact in every implementation of pow; 1 gives ln k = 0.
  values <- c(0.25, 0.5, 1, seq(1.5, by = 0.75, length.out = 27))
  dense <- matrix(round(runif(60 * 30, 0, 6), 1), 60, 30)   # fractional counts
  dense[sample(length(dense), 300)] <- 0
  growing <- matrix(0, 2400, 30)        # 72000 elements, about 9 % non-zero
  growing[, 1] <- rpois(2400, 2) + 1
  for (j in 2:30) {
    rows <- seq(from = floor((j - 1) * 2400 / 30) + 1, to = 2400)
    hit <- rows[runif(length(rows)) < 0.08]
    growing[hit, j] <- rpois(length(hit), 1.5) + 0.5
  }
  with_nan <- dense
  with_nan[5, 7] <- NaN
  with_inf <- growing
  with_inf[100, 1] <- Inf
  make <- function(n) {
    m <- rpois(nrow(n), 2) + 0.5
    w <- n %*% values^0.6
    list(Z = as.vector(values^0.6 * crossprod(n, m / w)) + runif(30, 0, 0.1),
         n = n, m = m, k = values)
  }
  list(dense = make(dense), growing = make(growing),
       nan = make(with_nan), infinite = make(with_inf))
})

test_that("one thread returns exactly the bits of the operation order", {
  inputs <- tempfile(fileext = ".rds")
  on.exit(unlink(inputs))
  saveRDS(fixtures, inputs)
  got <- run_in_subprocess(c(
    "library(quorvel)",
    sprintf("fx <- readRDS('%s')", inputs),
    "r <- lapply(fx, function(p) sprintf('%a', unlist(.Call(quorvel:::quorvel_estimate_alpha_core, p$Z, p$n, p$m, p$k))))",
    "dput(r)"), "OMP_NUM_THREADS=1")
  for (name in names(fixtures)) {
    p <- fixtures[[name]]
    expect_identical(got[[name]], hex(ordered_estimate(p$Z, p$n, p$m, p$k)),
                     label = name)
  }
  # The fixtures are not degenerate: the finite ones have interior roots.
  for (name in c("dense", "growing"))
    expect_lt(abs(as.numeric(got[[name]][1])), 2)
})
