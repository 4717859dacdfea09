# Makes data/example_counts.rda: the sufficient statistics of one growing
# network simulated under the attachment model with alpha = 0.8.
#
# Each of 300 steps starts with the nodes present so far; m_t (1 to 3) events
# each pick an existing node with probability proportional to
# (in-degree + 1)^alpha, all from the degrees at the start of the step; then
# the picked nodes gain their in-degree and one new node (in-degree 0) joins.
# Classes are the in-degrees 0, 1, ..., max, with class value in-degree + 1.
# Run from the package root: Rscript data-raw/example_counts.R

set.seed(20261222)
alpha <- 0.8
steps <- 300
degree <- c(0L, 0L)                 # two nodes to start with
events <- sample(1:3, steps, replace = TRUE)
picked_degrees <- vector("list", steps)
degrees_at_start <- vector("list", steps)
for (t in seq_len(steps)) {
  degrees_at_start[[t]] <- degree
  w <- (degree + 1)^alpha
  to <- sample.int(length(degree), events[t], replace = TRUE, prob = w)
  picked_degrees[[t]] <- degree[to]
  degree <- degree + tabulate(to, length(degree))
  degree <- c(degree, 0L)
}

max_degree <- max(unlist(degrees_at_start))
classes <- 0:max_degree
sizes <- t(vapply(degrees_at_start,
                  function(d) tabulate(d + 1L, length(classes)),
                  integer(length(classes))))
totals <- tabulate(unlist(picked_degrees) + 1L, length(classes))

example_counts <- list(
  class_totals = as.double(totals),
  class_sizes = sizes * 1.0,
  step_events = as.double(events),
  class_values = classes + 1
)
save(example_counts, file = "data/example_counts.rda", compress = "xz")
