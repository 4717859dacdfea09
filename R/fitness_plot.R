#' Plot a fit of the fitness model
#'
#' Panel 1 sets the attachment function with fitness beside the one without
#' on log-log axes: events over exposure (\eqn{Z_j / E_j}{Z_j / E_j}, the
#' free attachment value that best fits given the fitness: all fitnesses 1
#' for the fit without) for the classes pooled into 40 bins of equal width
#' in log degree, and the power law (or the free values) of each fit as a
#' line, each set scaled to an event-weighted geometric mean of 1. When degree took the credit for
#' fitness, the points without fitness rise faster than those with it.
#' Panel 2 is the distribution of the estimated fitness on a log axis, over
#' the nodes with at least \code{min_events} events (the others are the
#' prior's).
#'
#' @param x a \code{"quorvel_fitness"} object from
#'   \code{\link{estimate_fitness}}.
#' @param which the panels to draw: 1, 2 or both.
#' @param min_events the fewest events of a node drawn in panel 2.
#' @param ... graphical parameters for the panels (\code{main},
#'   \code{xlab}, ...).
#' @return \code{x}, invisibly.
#' @examples
#' fit <- estimate_fitness(attachment_data(growing_network), shape = 4)
#' plot(fit, which = 1:2)
#' @export
plot.quorvel_fitness <- function(x, which = 1, min_events = 5, ...)
  fitness_panels(x, which, min_events, "the attachment functions",
                 function() plot_fitness_attachment(x, ...), sys.call(), ...)

# The panels of a fitness fit, side by side: 1 drawn by first() (in words
# `first_words`, for the error), 2 the fitness's spread; call: the plot
# method's, for the errors.
fitness_panels <- function(x, which, min_events, first_words, first, call, ...) {
  if (!is.numeric(which) || length(which) == 0 || !all(which %in% 1:2))
    input_error(sprintf("which must be 1 (%s), 2 (the fitness) or both", first_words), call)
  if (!is.numeric(min_events) || length(min_events) != 1 || is.na(min_events) ||
      min_events < 1)
    input_error("min_events must be a single number of at least 1", call)
  which <- unique(which)
  if (length(which) > 1) {
    old <- graphics::par(mfrow = c(1, length(which)))
    on.exit(graphics::par(old))
  }
  for (panel in which) {
    if (panel == 1) first() else plot_fitness_spread(x, min_events, call, ...)
  }
  invisible(x)
}

# v / its event-weighted geometric mean over the classes with events.
unit_geometric_mean <- function(v, Z) v / exp(sum(Z * log(v)) / sum(Z))

# Classes are pooled into `bins` bins of equal width in ln k (sums of
# events and of exposures), since a class of high degree holds few nodes and
# its own ratio is mostly noise.
plot_fitness_attachment <- function(x, bins = 40, ...) {
  Z <- x$class_totals
  used <- Z > 0 & x$class_exposure > 0 & x$without$class_exposure > 0
  lk <- log(x$class_values[used])
  Zu <- Z[used]
  bin <- if (diff(range(lk)) > 0) cut(lk, bins, labels = FALSE) else rep(1L, length(lk))
  pool <- function(v) as.vector(tapply(v, bin, sum))
  Zb <- pool(Zu)
  k <- exp(pool(Zu * lk) / Zb)
  with <- unit_geometric_mean(Zb / pool(x$class_exposure[used]), Zb)
  without <- unit_geometric_mean(Zb / pool(x$without$class_exposure[used]), Zb)
  # The fitted attachment functions at the same scale: their event-weighted
  # geometric mean over the classes is 1.  Free values are drawn at their
  # classes, the power laws at the bins.
  free <- x$attachment == "free"
  line_k <- if (free) x$class_values[used] else k
  line <- if (free) function(values) unit_geometric_mean(values[used], Zu)
          else function(alpha) exp(alpha * (log(k) - sum(Zu * lk) / sum(Zu)))
  fitted <- list(with = line(if (free) x$values else x$alpha),
                 without = line(if (free) x$without$values else x$without$alpha))
  yl <- drawable_range(range(c(with, without, fitted$with, fitted$without)))
  xl <- drawable_range(range(k))
  cols <- c("firebrick", "grey45")
  defaults <- list(x = k, y = without, log = "xy", xlim = xl, ylim = yl, pch = 1,
                   col = cols[2], xaxt = "n", xlab = "in-degree",
                   ylab = "attachment value (geometric mean 1)",
                   main = if (free) "free attachment values with and without fitness"
                          else sprintf("alpha %.3g with fitness, %.3g without", x$alpha,
                                       x$without$alpha))
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  degree_axis(x$degrees, x$offset)
  graphics::points(k, with, pch = 19, col = cols[1])
  graphics::lines(line_k, fitted$with, col = cols[1])
  graphics::lines(line_k, fitted$without, col = cols[2], lty = 2)
  graphics::legend("topleft", legend = c("with fitness", "without fitness"), col = cols,
                   pch = c(19, 1), lty = c(1, 2), bty = "n", cex = 0.8)
}

plot_fitness_spread <- function(x, min_events, call, ...) {
  keep <- x$node_events >= min_events & x$fitness > 0
  if (!any(keep))
    input_error(sprintf("plot(which = 2) needs nodes with at least %s events: lower min_events",
                        format(min_events)), call)
  u <- log10(x$fitness[keep])
  if (diff(range(u)) <= 1e-12) {
    # No spread to draw (shape = Inf: no fitness); the panel says so.
    graphics::plot.new()
    graphics::title(main = sprintf("fitness, %d nodes with %s+ events", sum(keep),
                                   format(min_events)))
    graphics::text(0.5, 0.5, sprintf("every node's fitness is %s%s",
                                     format(signif(x$fitness[keep][1], 3)),
                                     if (isTRUE(is.infinite(x$shape))) " (shape = Inf)" else ""))
    return(invisible())
  }
  defaults <- list(x = u, breaks = 30, xaxt = "n", col = "grey80", border = "grey40",
                   xlab = "fitness (log scale)", ylab = "nodes",
                   main = sprintf("fitness, %d nodes with %s+ events", sum(keep),
                                  format(min_events)))
  do.call(graphics::hist, utils::modifyList(defaults, list(...)))
  at <- pretty(u)
  graphics::axis(1, at = at, labels = format(signif(10^at, 2), trim = TRUE))
}
