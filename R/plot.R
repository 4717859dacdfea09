#' @rdname quorvel_fit
#' @export
plot.quorvel_fit <- function(x, which = 1, band = NULL, B = 200, ...) {
  if (!is.numeric(which) || length(which) == 0 || !all(which %in% 1:3))
    stop("which must be 1 (class totals), 2 (score), 3 (profile over the offset) or several",
         call. = FALSE)
  bands <- c("bootstrap", "information", "none")
  if (!is.null(band) && !(is.character(band) && length(band) == 1 && band %in% bands))
    input_error('band must be "bootstrap", "information", "none" or NULL (chosen by size)',
                sys.call())
  if (!is_whole_number(B, 20))
    input_error("B must be a whole number of at least 20 (the bootstrap's replicates)",
                sys.call())
  if (identical(band, "bootstrap") && !is_event_data(x$data))
    input_error('band = "bootstrap" needs a fit from attachment_data()', sys.call())
  # The bootstrap costs about a pass per replicate and event: 200 of them
  # take 5 s at 1e6 events, and the information band two passes.
  if (is.null(band))
    band <- if (is_event_data(x$data) && sum(x$data$step_events) <= 1e6) "bootstrap"
            else "information"
  if (3 %in% which && (!is_event_data(x$data) || !is.null(x$data$binning$classes)))
    input_error(paste("plot(which = 3) needs a fit from attachment_data() on in-degree classes:",
                      "its offset is profiled"), sys.call())
  which <- unique(which)
  if (length(which) > 1) {
    old <- graphics::par(mfrow = c(1, length(which)))
    on.exit(graphics::par(old))
  }
  # The caller's graphical parameters replace the panel's defaults.
  draw <- function(defaults) do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  d <- x$data
  for (panel in which) {
    if (panel == 1) {
      observed <- d$class_totals
      expected <- expected_totals(x$alpha, d)
      shown <- observed > 0 & expected > 0
      limits <- switch(band,
        bootstrap = totals_band(x$alpha, d, B),
        information = information_band(x$alpha, x$variance, d, expected),
        none = NULL)
      # Log axes: only finite positive values set the limits (a band's end
      # of 0 would stretch them to 1e-307), and the band's lower ends not
      # at all (drawn down to the axis, they would stretch it to where an
      # expected total of 3.84 puts E - 1.96 sqrt(E)).
      lim <- c(observed[shown], expected[shown], limits$upper[shown])
      lim <- lim[is.finite(lim) & lim > 0]
      # A single point, or none: a range the axes can draw.
      lim <- if (length(lim) > 0) drawable_range(range(lim)) else c(1, 10)
      # A network of 1e7 edges has a million classes, most of them single
      # hubs' in-degrees that fall on the same few pixels: one point per
      # 1/2000 of the log axes is drawn, and the band as its envelope over
      # the same cells, which looks the same and draws in a fraction of
      # the time.
      width <- diff(log(lim)) / 2000
      cell <- function(v) round(log(v) / width)
      e <- expected[shown]
      o <- observed[shown]
      column <- cell(e)
      dot <- !duplicated(column * 1e5 + cell(o))
      draw(list(x = e[dot], y = o[dot], log = "xy", xlim = lim,
                ylim = lim, xlab = "expected events per class",
                ylab = "observed events per class", xaxt = "n", yaxt = "n",
                main = sprintf("Class totals at alpha = %.3g", x$alpha)))
      plain_log_axis(1)
      plain_log_axis(2)
      if (!is.null(limits)) {
        # Per cell of the x axis (in its order), the lowest lower end and
        # the highest upper end.
        envelope <- function(v, pick) {
          i <- order(column, pick * v)
          first <- !duplicated(column[i])
          list(at = exp(column[i][first] * width), value = v[i][first])
        }
        lower <- envelope(pmax(limits$lower[shown], lim[1]), 1)
        upper <- envelope(pmin(limits$upper[shown], lim[2]), -1)
        graphics::polygon(c(lower$at, rev(upper$at)), c(lower$value, rev(upper$value)),
                          col = grDevices::adjustcolor("steelblue", 0.25), border = NA)
        graphics::points(e[dot], o[dot])
      }
      graphics::abline(0, 1, lty = 2)
    } else if (panel == 3) {
      profile <- offset_profile(x)
      m <- profile$smallest[1]
      degree <- if (isFALSE(x$data$directed)) "degree" else "in-degree"
      draw(list(x = profile$offset + m, y = profile$loglik, type = "l", log = "x",
                xlab = if (m > 0) sprintf("offset k0 + %g (the smallest %s)", m, degree)
                       else sprintf("offset k0 (class value = %s + k0)", degree),
                ylab = "profile log-likelihood (max over alpha)",
                main = "Profile log-likelihood of the offset"))
      best <- which.max(profile$loglik)
      # The 95% profile interval of k0: within qchisq(0.95, 1) / 2 of the top.
      graphics::abline(h = profile$loglik[best] - stats::qchisq(0.95, 1) / 2, lty = 2)
      graphics::abline(v = x$data$offset + m, col = "grey40")
    } else {
      se <- std_error(x)
      half <- if (is.finite(se) && se > 0) 4 * se else 0.5
      a <- seq(max(-2, x$alpha - half), min(2, x$alpha + half), length.out = 101)
      u <- score_at(a, d)
      # A flat score (alpha not identifiable) still gets an axis.
      yl <- if (any(is.finite(u))) range(u[is.finite(u)]) else c(-1, 1)
      if (diff(yl) <= 1e-10 * max(1, abs(yl))) yl <- mean(yl) + c(-1, 1) * max(1, abs(yl))
      draw(list(x = a, y = u, type = "l", xlab = "alpha", ylab = "score", ylim = yl,
                main = "Score around the estimate"))
      graphics::abline(h = 0, lty = 2)
      graphics::abline(v = x$alpha, col = "grey40")
    }
  }
  invisible(x)
}

# Axis ticks of a log axis in plain numbers (10, not 1e+01).
plain_log_axis <- function(side) {
  at <- graphics::axTicks(side)
  graphics::axis(side, at = at, labels = format(at, scientific = FALSE, drop0trailing = TRUE,
                                                 trim = TRUE))
}

# The 95% sampling band of each class total under the fitted power law:
# 200 replicates whose events are redrawn from k^alpha with the observed
# schedule kept (qn_redraw()), from fixed seeds, so that plotting draws
# nothing from R's random-number stream and draws the same band each time.
totals_band <- function(alpha, d, B = 200) {
  w <- d$class_values^alpha
  call <- sys.call(-1)
  progress <- engine_progress("Bootstrap band", call)
  z <- engine_call(quorvelnet::qn_redraw(engine_events(d, call), w / max(w),
                                         as.vector(rbind(0, seq_len(B))), progress), call)
  q <- engine_call(quorvelnet::qn_row_quantiles(z, c(0.025, 0.975)), call)
  list(lower = q[, 1], upper = q[, 2])
}

# The 95% band of each class total from its expectation E_j and the
# variance E_j + (dE_j/dalpha)^2 var(alpha-hat), normal: E_j bounds the
# variance of a sum of multinomial counts, sum_t m_t p_tj (1 - p_tj), and
# the second term carries the estimate's own uncertainty (dE_j/dalpha by a
# central difference, four engine passes).  Cheap at any size, and wider
# than the redrawn band where E_j is large.
information_band <- function(alpha, variance, d, expected) {
  spread <- expected
  if (is.finite(variance) && variance > 0) {
    h <- 1e-4
    slope <- (expected_totals(alpha + h, d) - expected_totals(alpha - h, d)) / (2 * h)
    spread <- spread + slope^2 * variance
  }
  half <- stats::qnorm(0.975) * sqrt(spread)
  list(lower = pmax(expected - half, 0), upper = expected + half)
}

# max_alpha l(alpha, k0) on a grid of offsets around the fit's, from 1/20
# to 20 times it: one estimate and one likelihood pass per offset.
offset_profile <- function(fit, points = 41) {
  d <- fit$data
  call <- sys.call(-1)
  # On u = k0 + m, m the smallest degree (0 where a class has degree 0), so
  # that k0 = 0 (u = m) is on the axis where it is a point of the model;
  # within the range of offset_scale().
  sc <- offset_scale(d)
  m <- sc$m
  at <- function(u) vapply(u, function(v) offset_profile_at(d, v - m, call), numeric(1))
  centre <- d$offset + m
  u <- centre * exp(seq(log(1 / 20), log(20), length.out = points))
  if (m > 0) u <- c(m, u[u > m])
  ll <- at(u)
  # Widened by factors of 20 (at most four times a side) until both ends lie
  # below the 95% level, so that the interval is inside the plot.
  cut <- max(ll) - stats::qchisq(0.95, 1) / 2
  for (i in 1:4) {
    low <- u[1] > sc$smallest && ll[1] >= cut
    high <- u[length(u)] < sc$largest && ll[length(ll)] >= cut
    if (!low && !high) break
    if (low) {
      more <- u[1] * exp(seq(log(1 / 20), 0, length.out = 11))[-11]
      if (m > 0) more <- c(m, more[more > m])
      u <- c(more, u)
      ll <- c(at(more), ll)
    }
    if (high) {
      more <- u[length(u)] * exp(seq(0, log(20), length.out = 11))[-1]
      more <- more[more <= sc$largest]
      u <- c(u, more)
      ll <- c(ll, at(more))
    }
    cut <- max(ll) - stats::qchisq(0.95, 1) / 2
  }
  data.frame(offset = u - m, loglik = ll, smallest = m)
}

# E[Z_j] = sum_t m_t n_tj k_j^alpha / sum_i n_ti k_i^alpha.  From event
# statistics: k_j^alpha sum_t n_tj (m_t / D_t), one engine pass for the D_t
# and one for the exposure.
expected_totals <- function(alpha, d) {
  w <- d$class_values^alpha
  if (is_event_data(d)) {
    call <- sys.call(-1)
    ev <- engine_events(d, call)
    return(w * engine_call(quorvelnet::qn_exposure(
      ev, d$step_events / quorvelnet::qn_step_totals(ev, alpha)), call))
  }
  as.vector(w * crossprod(d$class_sizes, d$step_events / (d$class_sizes %*% w)))
}

# The score sum_j Z_j ln k_j - sum_t m_t (sum_j n_tj k_j^alpha ln k_j) / D_t
# at each alpha (likelihood.R).
score_at <- function(alpha, d) loglik_at(alpha, d)$score
