simulate_attachment <- function(steps, alpha, edges_per_step = 1, initial = 2,
                                offset = 1) {
  call <- match.call()
  if (!is.numeric(steps) || length(steps) != 1 || !is.finite(steps) ||
      steps < 1 || steps != round(steps))
    input_error("steps must be a single positive whole number", call)
  if (!is.numeric(alpha) || length(alpha) != 1 || !is.finite(alpha))
    input_error("alpha must be a single finite number", call)
  if (!is.numeric(edges_per_step) || !(length(edges_per_step) %in% c(1, steps)) ||
      anyNA(edges_per_step) || any(edges_per_step < 1) ||
      any(edges_per_step != round(edges_per_step)))
    input_error("edges_per_step must be whole numbers of at least 1, one or one per step",
                call)
  if (!is.numeric(initial) || length(initial) != 1 || !is.finite(initial) ||
      initial < 2 || initial != round(initial))
    input_error("initial must be a single whole number of at least 2", call)
  if (!is.numeric(offset) || length(offset) != 1 || !is.finite(offset) ||
      offset <= 0)
    input_error("offset must be a single positive number", call)

  m <- rep_len(as.integer(edges_per_step), steps)
  initial <- as.integer(initial)
  total <- initial + as.integer(steps)
  degree <- integer(total)
  # The initial nodes are introduced at time 0 as a chain i + 1 -> i, so that
  # each of them appears in the edge list before the first step.
  from <- vector("list", steps + 1)
  to <- vector("list", steps + 1)
  from[[1]] <- seq.int(2, initial)
  to[[1]] <- seq.int(1, initial - 1)
  degree[to[[1]]] <- 1L
  for (t in seq_len(steps)) {
    present <- initial + t - 1L
    weight <- (degree[seq_len(present)] + offset)^alpha
    picked <- sample.int(present, m[t], replace = TRUE, prob = weight)
    from[[t + 1]] <- rep.int(present + 1L, m[t])
    to[[t + 1]] <- picked
    # All of a step's events see the in-degrees at its start.
    degree <- degree + tabulate(picked, total)
  }
  data.frame(from = unlist(from), to = unlist(to),
             time = rep.int(c(0L, seq_len(steps)), c(initial - 1L, m)))
}
