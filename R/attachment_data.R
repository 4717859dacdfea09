#' Sufficient statistics of a growing network
#'
#' @description
#' Computes, from the timestamped edge list of a growing network, the class
#' totals, class sizes, step events and class values that
#' \code{\link{estimate_alpha}} takes, with nodes classed by in-degree.
#'
#' @param from,to vectors of node identifiers (numbers or strings), one element
#'   per edge: the edge goes from \code{from} to \code{to}, and \code{to} is the
#'   node the event selected.
#' @param time the time of each edge: numbers, dates or anything else that
#'   sorts. Edges with the same time belong to the same step.
#' @param offset a positive number added to the in-degree to give the class
#'   value, so that nodes of in-degree 0 have a positive value.
#' @param x a \code{"quorvel_data"} object.
#' @param ... ignored.
#'
#' @details
#' The steps are the distinct times in increasing order. A node exists from
#' the step after the one in which it first appears, as either end of an edge.
#' At each step, every edge to a node that exists is an event of the model:
#' it selected that node, of the class of its in-degree at the start of the
#' step. All the events of a step see the in-degrees at its start; they are
#' updated after the step.
#'
#' The choices for edges that do not fit the model:
#' \itemize{
#' \item Self-loops (\code{from == to}) are removed before anything else: they
#' are not events and do not count towards an in-degree.
#' \item An edge to a node that does not yet exist (one first seen in the same
#' step, such as a new node's first edge, or the initial edges of a
#' network) is not an event, but the edge is received: it counts towards
#' the node's in-degree from the next step on.
#' \item Steps without events, and classes without members in the remaining
#' steps, are left out: they add nothing to the likelihood, its score or
#' its information.
#' }
#' The classes are the distinct in-degrees held by existing nodes at the start
#' of the steps kept, in increasing order; the class value is in-degree +
#' \code{offset}. The cost is that of sorting the edges plus one pass over the
#' steps-by-classes matrix.
#'
#' @return
#' An object of class \code{"quorvel_data"}: a list with \code{class_totals},
#' \code{class_sizes}, \code{step_events} and \code{class_values} (as
#' \code{\link{estimate_alpha}} takes them), \code{degrees} (the in-degree of
#' each class), \code{times} (the time of each step kept), \code{offset},
#' \code{edges} (the number of edges given) and \code{dropped} (the numbers of
#' self-loops and of edges to nodes not seen before their step).
#'
#' @section Errors:
#' Vectors of different lengths, \code{NA} in any of them and an offset that
#' is not a single positive number raise an error of class
#' \code{"quorvel_input_error"}.
#'
#' @seealso \code{\link{estimate_alpha}}, \code{\link{simulate_attachment}}
#'
#' @examples
#' # Node 1 and 2 start the network; 3 and 4 arrive and link to existing nodes.
#' edges <- data.frame(from = c(2, 3, 3, 4, 4), to = c(1, 1, 2, 1, 3),
#'                     time = c(0, 1, 1, 2, 2))
#' d <- with(edges, attachment_data(from, to, time))
#' d$class_sizes
#' d$class_totals
#'
#' # A larger simulated network.
#' d <- with(growing_network, attachment_data(from, to, time))
#' d
#' @keywords manip

#' @export
attachment_data <- function(from, to, time, offset = 1) {
  call <- match.call()
  if (length(to) != length(from) || length(time) != length(from))
    input_error(sprintf("from, to and time must have the same length (%d, %d and %d)",
                        length(from), length(to), length(time)), call)
  if (anyNA(from) || anyNA(to) || anyNA(time))
    input_error("from, to and time must not contain NA", call)
  if (!is.numeric(offset) || length(offset) != 1 || !is.finite(offset) ||
      offset <= 0)
    input_error("offset must be a single positive number", call)

  nodes <- unique(c(from, to))
  f <- match(from, nodes)
  g <- match(to, nodes)
  # Self-loops are removed before anything else: they neither select an
  # existing member nor count towards an in-degree.
  loop <- f == g
  f <- f[!loop]
  g <- g[!loop]
  time <- time[!loop]
  steps <- sort(unique(time))
  s <- match(time, steps)
  n_steps <- length(steps)
  if (length(g) == 0)
    return(empty_attachment_data(from, offset, sum(loop)))

  # A node exists from the step after the one in which it first appears,
  # as either end of an edge.
  first <- rep(NA_integer_, length(nodes))
  ends <- c(f, g)
  at <- c(s, s)
  o <- order(ends, at)
  lead <- !duplicated(ends[o])
  first[ends[o][lead]] <- at[o][lead]

  # Edges grouped by (target, step), in order of target and then step: c is
  # the number of edges of the group, before the target's in-degree at the
  # start of the step, and event whether the target existed then.  An edge
  # to a target not yet seen is not an event of the model, but it is
  # received, so it counts towards the in-degree from the next step on.
  key <- (g - 1) * n_steps + s
  runs <- rle(sort(key))
  c_run <- runs$lengths
  node <- (runs$values - 1) %/% n_steps + 1
  step <- runs$values - (node - 1) * n_steps
  after <- cumsum(c_run)
  node_start <- which(!duplicated(node))
  after <- after - (after - c_run)[node_start][cumsum(!duplicated(node))]
  before <- after - c_run
  event <- step > first[node]

  # In-degree intervals: each node enters at first + 1 with what it received
  # up to then, and moves to a new in-degree at the start of the step after
  # each step in which it received events.
  seen <- which(!is.na(first))
  received_early <- numeric(length(nodes))
  early <- !event
  received_early[node[early]] <- pmax(received_early[node[early]], after[early])
  iv_node <- c(seen, node[event])
  iv_start <- c(first[seen] + 1, step[event] + 1)
  iv_degree <- c(received_early[seen], after[event])
  o <- order(iv_node, iv_start)
  iv_node <- iv_node[o]
  iv_start <- iv_start[o]
  iv_degree <- iv_degree[o]
  same_next <- c(iv_node[-1] == iv_node[-length(iv_node)], FALSE)
  iv_end <- ifelse(same_next, c(iv_start[-1], 0), n_steps + 1)
  live <- iv_start <= n_steps
  iv_start <- iv_start[live]
  iv_end <- iv_end[live]
  iv_degree <- iv_degree[live]

  degrees <- sort(unique(iv_degree))
  n_classes <- length(degrees)
  j <- match(iv_degree, degrees)
  # Members per step and class as running sums of +1 at each interval's start
  # and -1 at its end (row n_steps + 1 at the latest), column by column.
  # Every column's changes sum to zero, so one cumulative sum over the whole
  # column-major vector gives all columns at once.
  rows <- n_steps + 1
  cells <- as.double(rows) * n_classes
  if (cells > .Machine$integer.max)
    input_error("the edge list has too many steps times in-degree classes for one matrix",
                call)
  change <- tabulate((j - 1) * rows + iv_start, cells) -
    tabulate((j - 1) * rows + iv_end, cells)
  sizes <- matrix(as.double(cumsum(change)), rows, n_classes)[seq_len(n_steps), ,
                                                              drop = FALSE]

  m <- as.double(tabulate(rep(step[event], c_run[event]), n_steps))
  totals <- as.double(tabulate(rep(match(before[event], degrees), c_run[event]),
                               n_classes))

  # Steps without events add exactly nothing to the likelihood, its score or
  # its information (and a step without members would make them 0/0); classes
  # without members in the remaining steps add nothing either.
  keep_steps <- which(m > 0)
  sizes <- sizes[keep_steps, , drop = FALSE]
  keep_classes <- which(colSums(sizes) > 0)
  sizes <- sizes[, keep_classes, drop = FALSE]

  structure(
    list(class_totals = totals[keep_classes],
         class_sizes = sizes,
         step_events = m[keep_steps],
         class_values = degrees[keep_classes] + offset,
         degrees = degrees[keep_classes],
         times = steps[keep_steps],
         offset = offset,
         edges = length(from),
         dropped = c(self_loops = sum(loop),
                     unseen_targets = sum(c_run[!event]))),
    class = "quorvel_data")
}

empty_attachment_data <- function(from, offset, self_loops) {
  structure(
    list(class_totals = numeric(), class_sizes = matrix(0, 0, 0),
         step_events = numeric(), class_values = numeric(),
         degrees = numeric(), times = from[0], offset = offset,
         edges = length(from),
         dropped = c(self_loops = self_loops, unseen_targets = 0L)),
    class = "quorvel_data")
}

#' @rdname attachment_data
#' @export
print.quorvel_data <- function(x, ...) {
  cat("Attachment data: ", length(x$step_events), " steps with events, ",
      length(x$class_values), " in-degree classes, ", format(sum(x$step_events)),
      " events\n", sep = "")
  cat("from ", x$edges, " edges; not events: ", x$dropped[["self_loops"]],
      " self-loops, ", x$dropped[["unseen_targets"]],
      " edges to nodes not seen before their step\n", sep = "")
  if (length(x$degrees))
    cat("in-degrees ", min(x$degrees), " to ", max(x$degrees),
        ", class value = in-degree + ", format(x$offset), "\n", sep = "")
  invisible(x)
}
