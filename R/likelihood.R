# The log-likelihood of the power-law model and the inference built on it:
# logLik(), the profile-likelihood interval and the likelihood-ratio tests.
#
# l(alpha) = alpha sum_j Z_j ln k_j - sum_t m_t ln sum_j n_tj k_j^alpha is
# the log probability of the nodes the events selected (each event's node
# has probability k^alpha / D_t); it is concave in alpha.

# l and the score at each alpha: one engine pass per alpha from event
# statistics, matrix products from the four arguments.
loglik_at <- function(alpha, d) {
  if (is_event_data(d)) {
    r <- quorvelnet::qn_evaluate(engine_events(d), alpha, loglik = TRUE)
    return(list(loglik = r$loglik, score = r$score))
  }
  lk <- log(d$class_values)
  fixed <- sum(d$class_totals * lk)
  one <- function(a) {
    w <- d$class_values^a
    s0 <- as.vector(d$class_sizes %*% w)
    s1 <- as.vector(d$class_sizes %*% (w * lk))
    used <- d$step_events != 0
    c(a * fixed - sum(d$step_events[used] * log(s0[used])),
      fixed - sum(d$step_events[used] * s1[used] / s0[used]))
  }
  v <- vapply(alpha, one, numeric(2))
  list(loglik = v[1, ], score = v[2, ])
}

#' @rdname quorvel_fit
#' @export
logLik.quorvel_fit <- function(object, ...) {
  structure(loglik_at(object$alpha, object$data)$loglik, df = 1L, nobs = object$events,
            class = "logLik")
}

# The profile-likelihood interval: the alphas on either side of the estimate
# where 2 (l(alpha_hat) - l(alpha)) = q, the chi-square(1) quantile.  On
# each side the root of g(alpha) = l(alpha) - l(alpha_hat) + q / 2 is
# bracketed, from the estimate outwards in steps that double from 1.2 times
# the Wald half-width, and then found by Newton steps (g' is the score) from
# the outer end of the bracket.  g is concave, so from a point where g < 0
# each Newton step lands between that point and the root: the iterates
# approach it monotonically and quadratically, and a step that would leave
# the bracket (rounding near the root) is replaced by bisection.  The
# search is limited to [-10, 10]; a bound beyond it is NA.
profile_interval <- function(fit, level) {
  if (level == 0) return(rep(fit$alpha, 2))
  if (level == 1) return(c(-Inf, Inf))
  d <- fit$data
  a_hat <- fit$alpha
  target <- loglik_at(a_hat, d)$loglik - stats::qchisq(level, 1) / 2
  g <- function(a) {
    v <- loglik_at(a, d)
    c(g = v$loglik - target, slope = v$score)
  }
  limit <- 10
  se <- std_error(fit)
  h0 <- if (is.finite(se) && se > 0) 1.2 * stats::qnorm((1 + level) / 2) * se else 0.1
  one_side <- function(s) {
    h <- h0
    inner <- a_hat
    x <- max(-limit, min(limit, a_hat + s * h))
    v <- g(x)
    while (v[["g"]] > 0) {
      if (abs(x) >= limit) return(NA_real_)
      inner <- x
      h <- 2 * h
      x <- max(-limit, min(limit, a_hat + s * h))
      v <- g(x)
    }
    lo <- min(inner, x)
    hi <- max(inner, x)
    for (i in 1:100) {
      if (v[["g"]] == 0) break
      step <- x - v[["g"]] / v[["slope"]]
      if (!is.finite(step) || step <= lo || step >= hi) step <- (lo + hi) / 2
      done <- abs(step - x) <= 4 * .Machine$double.eps * max(1, abs(x))
      x <- step
      if (done) break
      v <- g(x)
      # The inner side (g > 0) is below the root on the upper side.
      if ((v[["g"]] > 0) == (s > 0)) lo <- x else hi <- x
    }
    x
  }
  c(one_side(-1), one_side(1))
}

# Likelihood-ratio tests of alpha = each null: statistic 2 (l(alpha_hat) -
# l(null)), chi-square with 1 degree of freedom.  l at the estimate and at
# the nulls come from one engine call.
lr_tests <- function(fit, null) {
  l <- loglik_at(c(fit$alpha, null), fit$data)$loglik
  stat <- pmax(0, 2 * (l[1] - l[-1]))
  cbind(null = null, LR = stat, p.value = stats::pchisq(stat, 1, lower.tail = FALSE))
}
