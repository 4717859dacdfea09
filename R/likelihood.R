# The log-likelihood of the power-law model and the inference built on it:
# logLik(), the profile-likelihood interval and the likelihood-ratio tests.
#
# l(alpha) = alpha sum_j Z_j ln k_j - sum_t m_t ln sum_j n_tj k_j^alpha is
# the log probability of the nodes the events selected (each event's node
# has probability k^alpha / D_t); it is concave in alpha.

# l and the score at each alpha: one engine pass per alpha from event
# statistics, matrix products from the four arguments.
# ev: the engine's view of d (engine_events()), when the caller has it.
loglik_at <- function(alpha, d, ev = NULL) {
  if (is_event_data(d)) {
    call <- sys.call(-1)
    if (is.null(ev)) ev <- engine_events(d, call)
    r <- engine_call(quorvelnet::qn_evaluate(ev, alpha, loglik = TRUE), call)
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

# l and the score at each alpha as a fit's inference sees them: with the
# offset estimated, the profile over the offset, max_k0 l(alpha, k0), whose
# slope is dl/dalpha at the maximising k0.
fit_loglik_at <- function(alpha, fit, ev = NULL) {
  if (is.null(fit$vcov)) return(loglik_at(alpha, fit$data, ev))
  d <- fit$data
  call <- sys.call(-1)
  if (is.null(ev)) ev <- engine_events(d, call)
  v <- vapply(alpha, function(a) {
    r <- engine_call(quorvelnet::qn_offset_fit(ev, d$degrees, a, fit$offset, fix_alpha = TRUE),
                     call)
    c(r$loglik, r$gradient[1])
  }, numeric(2))
  list(loglik = v[1, ], score = v[2, ])
}

#' @rdname quorvel_fit
#' @export
logLik.quorvel_fit <- function(object, ...) {
  fit_loglik(loglik_at(object$alpha, object$data)$loglik, object)
}

fit_loglik <- function(value, fit) {
  structure(value, df = if (is.null(fit$vcov)) 1L else 2L, nobs = fit$events, class = "logLik")
}

# The profile-likelihood interval: the alphas on either side of the estimate
# where 2 (l(alpha_hat) - l(alpha)) = q, the chi-square(1) quantile.  On
# each side the root of g(alpha) = l(alpha) - l(alpha_hat) + q / 2 is
# bracketed, from the estimate outwards in steps that double from 1.2 times
# the Wald half-width, and then found by Newton steps (g' is the score) from
# the outer end of the bracket.  g is concave, so from a point where g < 0
# each Newton step lands between that point and the root: the iterates
# approach it monotonically and quadratically, and a step that would leave
# the bracket (rounding near the root) is replaced by bisection.  The two
# sides advance together, each round's points in one likelihood call (one
# engine pass each).  The search is limited to [-10, 10]; a bound beyond it
# is -Inf or Inf.
profile_interval <- function(fit, level) {
  if (level == 0) return(rep(fit$alpha, 2))
  if (level == 1) return(c(-Inf, Inf))
  d <- fit$data
  a_hat <- fit$alpha
  limit <- 10
  se <- std_error(fit)
  h <- rep(if (is.finite(se) && se > 0) 1.2 * stats::qnorm((1 + level) / 2) * se else 0.1, 2)
  side <- c(-1, 1)
  out <- function(h) pmax(-limit, pmin(limit, a_hat + side * h))
  x <- out(h)
  # The data are checked once for all rounds.
  ev <- if (is_event_data(d)) engine_events(d, sys.call(-1))
  first <- fit_loglik_at(c(a_hat, x), fit, ev)
  target <- first$loglik[1] - stats::qchisq(level, 1) / 2
  g <- first$loglik[-1] - target
  slope <- first$score[-1]
  inner <- rep(a_hat, 2)
  bracketed <- g <= 0
  done <- !bracketed & abs(x) >= limit
  lo <- pmin(inner, x)
  hi <- pmax(inner, x)
  for (round in 1:200) {
    if (all(done)) break
    # Not yet bracketed: move out.  Bracketed: a Newton step, or bisection.
    nxt <- x
    grow <- !done & !bracketed
    inner[grow] <- x[grow]
    h[grow] <- 2 * h[grow]
    nxt[grow] <- out(h)[grow]
    newton <- !done & bracketed
    step <- x - g / slope
    settled <- newton & (g == 0 | abs(step - x) <= 4 * .Machine$double.eps * pmax(1, abs(x)))
    bad <- newton & !settled & (!is.finite(step) | step < lo | step > hi)
    step[bad] <- ((lo + hi) / 2)[bad]
    nxt[newton] <- step[newton]
    x[settled] <- nxt[settled]
    done <- done | settled
    todo <- !done
    if (!any(todo)) break
    x[todo] <- nxt[todo]
    v <- fit_loglik_at(x[todo], fit, ev)
    g[todo] <- v$loglik - target
    slope[todo] <- v$score
    for (i in which(todo)) {
      if (!bracketed[i]) {
        if (g[i] <= 0) {
          bracketed[i] <- TRUE
          lo[i] <- min(inner[i], x[i])
          hi[i] <- max(inner[i], x[i])
        } else if (abs(x[i]) >= limit) {
          done[i] <- TRUE
        }
      } else if ((g[i] > 0) == (side[i] > 0)) {
        lo[i] <- x[i]  # the inner side (g > 0) is below the root on the upper side
      } else {
        hi[i] <- x[i]
      }
    }
  }
  # An end the likelihood does not reach within the search is open: the
  # interval runs on beyond it.
  ifelse(bracketed, x, side * Inf)
}

# Likelihood-ratio tests of alpha = each null: statistic 2 (l(alpha_hat) -
# l(null)), chi-square with 1 degree of freedom, from l at the estimate and
# at the nulls.
lr_tests <- function(l_hat, l_null, null) {
  stat <- pmax(0, 2 * (l_hat - l_null))
  cbind(null = null, LR = stat, p.value = stats::pchisq(stat, 1, lower.tail = FALSE))
}
