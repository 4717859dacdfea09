# A second, independent implementation of the estimate in plain R, written
# operation by operation in the order the package defines: R's scalar and
# elementwise arithmetic is IEEE double with one rounding per operation, so
# with one thread the package must return exactly these bits.  Vector
# operations run across steps only; sums over steps use Reduce() so that
# they are strictly left to right (sum() accumulates in extended precision).

ordered_sum <- function(x) Reduce(`+`, x, 0)

ordered_score <- function(alpha, Z, n, m, k) {
  K <- length(k)
  lk <- log(k)
  S <- 0
  for (j in seq_len(K)) S <- Z[j] * log(k[j]) + S
  D <- N <- numeric(nrow(n))
  for (j in seq_len(K)) {
    p <- k[j]^alpha
    D <- D + n[, j] * p
    N <- N + ((m * n[, j]) * p) * lk[j]
  }
  S - ordered_sum(N / D)
}

ordered_information <- function(alpha, n, m, k) {
  lk <- log(k)
  s0 <- s1 <- s2 <- numeric(nrow(n))
  for (j in seq_along(k)) {
    w <- n[, j] * k[j]^alpha
    s2 <- s2 + (lk[j] * lk[j]) * w
    s1 <- s1 + w * lk[j]
    s0 <- s0 + w
  }
  ordered_sum(((s2 * s0 - s1 * s1) * m) / (s0 * s0))
}

# Brent's zeroin as the package runs it.  The tolerance term 2^-62 |b| + h
# is formed here in double; for |b| <= 2 and h = 2^-53 that is the package's
# extended-precision sum to within a rounding that only an exact midpoint
# could change, which these fixtures never meet.
ordered_zeroin <- function(f, ax = -2, bx = 2, tol = 2^-52, maxit = 500) {
  fa <- f(ax); fb <- f(bx)
  a <- ax; b <- bx; c <- a; fc <- fa
  h <- tol * 0.5
  i <- 1
  ge <- function(x, y) !is.na(x > y) && x > y
  repeat {
    prev_step <- b - a
    if (isTRUE(abs(fc) < abs(fb))) {
      a <- b; b <- c; c <- a; fa <- fb; fb <- fc; fc <- fa
    }
    tol_act <- 2^-62 * abs(b) + h
    new_step <- (c - b) * 0.5
    if (isTRUE(abs(new_step) <= tol_act) || isTRUE(fb == 0)) return(b)
    if (isTRUE(abs(prev_step) >= tol_act) && isTRUE(abs(fa) > abs(fb))) {
      cb <- c - b
      if (a == c) {
        t1 <- fb / fa; p <- cb * t1; q <- 1 - t1
      } else {
        q <- fa / fc; t1 <- fb / fc; t2 <- fb / fa
        p <- t2 * (cb * q * (q - t1) - (b - a) * (t1 - 1))
        q <- (q - 1) * (t1 - 1) * (t2 - 1)
      }
      if (isTRUE(p > 0)) q <- -q else p <- -p
      if (isTRUE(p < (0.75 * cb * q - abs(tol_act * q) * 0.5)) &&
          isTRUE(p < abs(prev_step * q * 0.5)))
        new_step <- p / q
    }
    if (isTRUE(abs(new_step) < tol_act))
      new_step <- if (isTRUE(new_step > 0)) tol_act else -tol_act
    a <- b; fa <- fb
    b <- b + new_step; fb <- f(b)
    if ((ge(fb, 0) && ge(fc, 0)) || (ge(0, fb) && ge(0, fc))) {
      c <- a; fc <- fa
    }
    i <- i + 1
    if (i > maxit) return(b)
  }
}

ordered_estimate <- function(Z, n, m, k) {
  alpha <- ordered_zeroin(function(a) ordered_score(a, Z, n, m, k))
  list(alpha = alpha, variance = 1 / ordered_information(alpha, n, m, k))
}

# Hexadecimal renderings compare doubles bit for bit across processes.
hex <- function(x) sprintf("%a", unlist(x))
