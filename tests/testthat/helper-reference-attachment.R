# The vectorised R implementation of attachment_data() that the package
# shipped before the native builder, kept as the reference that the native
# builder's expansion (as.matrix) must match bit for bit.  It returns the
# dense object, with class_sizes.
reference_attachment_data <- function(from, to, time, offset = 1) {
  call <- match.call()
  if (length(to) != length(from) || length(time) != length(from))
    quorvel:::input_error(sprintf("from, to and time must have the same length (%d, %d and %d)",
                        length(from), length(to), length(time)), call)
  if (anyNA(from) || anyNA(to) || anyNA(time))
    quorvel:::input_error("from, to and time must not contain NA", call)
  if (!is.numeric(offset) || length(offset) != 1 || !is.finite(offset) ||
      offset <= 0)
    quorvel:::input_error("offset must be a single positive number", call)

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
    return(reference_empty(time, offset, sum(loop), length(from)))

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
    quorvel:::input_error("the edge list has too many steps times in-degree classes for one matrix",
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

reference_empty <- function(time, offset, self_loops, edges) {
  structure(
    list(class_totals = numeric(), class_sizes = matrix(0, 0, 0),
         step_events = numeric(), class_values = numeric(),
         degrees = numeric(), times = time[0], offset = offset,
         edges = edges,
         dropped = c(self_loops = self_loops, unseen_targets = 0L)),
    class = "quorvel_data")
}
