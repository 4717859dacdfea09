# The attachment function over time: the free values of each window of
# steps (alpha_windows.R cuts them), all at one penalty, so that the
# windows' curves differ by their data alone.

# attachment_function(d, windows = ): lambda NULL is the one chosen on all
# the steps.
attachment_windows <- function(d, windows, lambda, tol, max_iter, call) {
  cut <- cut_windows(d, windows, call)
  if (is.null(lambda)) lambda <- attachment_function(d, tol = tol, max_iter = max_iter)$lambda
  # A window whose members are all in one class has no shape to estimate:
  # its fit is NULL and its row NA, and the other windows are fitted.
  fits <- lapply(seq_along(cut$starts), function(w) {
    wd <- window_data(d, cut, w)
    if (length(wd$class_values) < 2) {
      warn_fit(sprintf(paste("window %d: its members are all in one class, so it has no",
                             "attachment function (its row is NA)"), w), call)
      return(NULL)
    }
    # A window's warnings name the window and the user's call.
    withCallingHandlers(
      attachment_function(wd, lambda = lambda, tol = tol, max_iter = max_iter),
      quorvel_fit_warning = function(cond) {
        warn_fit(sprintf("window %d: %s", w, conditionMessage(cond)), call)
        invokeRestart("muffleWarning")
      })
  })
  field <- function(f, name, none) if (is.null(f)) none else f[[name]]
  table <- cbind(cut$table,
                 classes = vapply(fits, function(f)
                   if (is.null(f)) NA_real_ else sum(f$class_totals > 0), 0),
                 alpha = vapply(fits, field, 0, "alpha", NA_real_),
                 converged = vapply(fits, field, TRUE, "converged", NA))
  structure(list(windows = table, fits = fits, lambda = lambda, call = call),
            class = "quorvel_attachment_windows")
}

#' Attachment functions by window
#'
#' @description
#' Methods for the result of \code{attachment_function(d, windows = )}
#' (\code{\link{attachment_function}}): a list with \code{windows}, a data
#' frame with one row per window (\code{window}, \code{start} and \code{end},
#' the times of its first and last step, \code{steps}, \code{events},
#' \code{classes} with events, \code{alpha}, the window's power-law
#' exponent, and \code{converged}); \code{fits}, each window's
#' \code{"quorvel_attachment"} (\code{NULL} for a window whose members are
#' all in one class, whose row is \code{NA}, with a warning); and
#' \code{lambda}, the penalty of all of them.
#'
#' \code{print()} shows the windows; \code{tidy()} gives one row per window
#' and class (the columns of \code{tidy()} of one attachment function, after
#' \code{window}); \code{plot()} overlays the windows' values on log-log
#' axes labelled by degree, each at an event-weighted geometric mean of 1
#' (the windows' reference classes differ), with a legend.
#'
#' @param x a \code{"quorvel_attachment_windows"} object.
#' @param ... unused (\code{plot()}: graphical parameters).
#' @name quorvel_attachment_windows
#' @examples
#' aw <- attachment_function(attachment_data(growing_network), windows = 3)
#' aw
#' head(tidy(aw))
#' plot(aw)
NULL

#' @rdname quorvel_attachment_windows
#' @export
print.quorvel_attachment_windows <- function(x, ...) {
  cat("Attachment function in ", counted(nrow(x$windows), "window"), ", lambda = ",
      format(x$lambda, digits = 3), "\n\nCall: ", paste(deparse(x$call), collapse = "\n"),
      "\n\n", sep = "")
  print(format(x$windows, digits = 4), row.names = FALSE)
  invisible(x)
}

#' @rdname quorvel_attachment_windows
#' @export
tidy.quorvel_attachment_windows <- function(x, ...) {
  fitted <- which(!vapply(x$fits, is.null, TRUE))
  do.call(rbind, lapply(fitted, function(w) cbind(window = w, tidy(x$fits[[w]]))))
}

#' @rdname quorvel_attachment_windows
#' @export
plot.quorvel_attachment_windows <- function(x, ...) {
  curves <- lapply(x$fits, function(f) {
    if (is.null(f)) return(list(k = numeric(), a = numeric(), d = numeric()))
    ok <- is.finite(f$values) & f$values > 0
    list(k = f$class_values[ok], a = exp(centred_logs(f)$values[ok]), d = f$degrees[ok])
  })
  k <- unlist(lapply(curves, `[[`, "k"))
  a <- unlist(lapply(curves, `[[`, "a"))
  fitted <- x$fits[!vapply(x$fits, is.null, TRUE)]
  if (!length(k))
    input_error("no window has an attachment function to draw", sys.call())
  cols <- grDevices::hcl.colors(length(curves), "Dark 3")
  degree <- if (isTRUE(fitted[[1]]$undirected)) "degree" else "in-degree"
  defaults <- list(x = drawable_range(range(k)), y = drawable_range(range(a)), type = "n",
                   log = "xy", xlab = degree, xaxt = "n",
                   ylab = "attachment value (geometric mean 1)",
                   main = sprintf("attachment function by window, lambda = %s",
                                  format(x$lambda, digits = 3)))
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  degree_axis(unlist(lapply(curves, `[[`, "d")), fitted[[1]]$offset)
  for (w in seq_along(curves)) {
    o <- order(curves[[w]]$k)
    graphics::lines(curves[[w]]$k[o], curves[[w]]$a[o], col = cols[w])
    graphics::points(curves[[w]]$k[o], curves[[w]]$a[o], col = cols[w], pch = 19, cex = 0.4)
  }
  tab <- x$windows
  graphics::legend("topleft", sprintf("%s to %s", format(tab$start), format(tab$end)),
                   col = cols, lty = 1, bty = "n", cex = 0.8)
  invisible(x)
}
