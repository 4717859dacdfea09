# attachment_data() written the slow, obvious way from its documented rules:
# walk the steps in order, keep each node's in-degree and whether it exists,
# record the class counts at the start of each step and the class of every
# event's target, then update.
brute_attachment <- function(from, to, time, offset = 1) {
  keep <- as.character(from) != as.character(to)
  from <- as.character(from[keep]); to <- as.character(to[keep]); time <- time[keep]
  nodes <- unique(c(from, to))
  degree <- setNames(numeric(length(nodes)), nodes)
  exists <- setNames(logical(length(nodes)), nodes)
  rows <- list(); events <- numeric(); hits <- list()
  for (st in sort(unique(time))) {
    e <- which(time == st)
    rows[[length(rows) + 1]] <- table(degree[exists])
    targets <- to[e]
    is_event <- exists[targets]
    events <- c(events, sum(is_event))
    hits[[length(hits) + 1]] <- degree[targets[is_event]]
    for (v in targets) degree[v] <- degree[v] + 1
    exists[c(from[e], to[e])] <- TRUE
  }
  used <- events > 0
  rows <- rows[used]; hits <- hits[used]; events <- events[used]
  degrees <- sort(unique(as.numeric(unlist(lapply(rows, names)))))
  sizes <- t(vapply(rows, function(r) {
    out <- setNames(numeric(length(degrees)), degrees)
    out[names(r)] <- as.numeric(r)
    out
  }, numeric(length(degrees))))
  if (length(degrees) == 1) sizes <- matrix(sizes, ncol = 1)
  totals <- vapply(degrees, function(d) sum(unlist(hits) == d), numeric(1))
  present <- colSums(sizes) > 0
  list(class_totals = totals[present],
       class_sizes = unname(sizes[, present, drop = FALSE]),
       step_events = events,
       class_values = degrees[present] + offset)
}

# A small random growing network with the awkward cases mixed in: ties
# (several edges per time), self-loops, edges to nodes first seen in the same
# step, repeated edges, character node names and irregular times.
random_edges <- function(seed, n = 60) {
  set.seed(seed)
  time <- sort(sample(c(0, 1, 2.5, 3, 7, 8, 10, 11, 15), n, replace = TRUE))
  from <- paste0("v", sample(1:25, n, replace = TRUE))
  to <- paste0("v", sample(1:12, n, replace = TRUE))
  o <- sample(n)                       # input order must not matter
  list(from = from[o], to = to[o], time = time[o])
}
