# The nodes' side of the event statistics: their ids, events, in-degrees and
# class changes, against a step-by-step replay of the edge list in plain R.

# Each node's in-degree at the start of every step with events (NA before
# it exists), its events and final in-degree, and its id, nodes in order of
# first appearance (steps in time order, a step's edges in input order,
# source before target).
brute_nodes <- function(from, to, time) {
  steps <- sort(unique(time))
  ord <- order(match(time, steps), seq_along(time))
  ids <- c()
  key <- function(x) paste(typeof(x), x)
  first <- list(); degree <- list(); events <- list()
  at_kept <- list()
  kept_events <- list()
  for (s in seq_along(steps)) {
    es <- ord[time[ord] == steps[s]]
    es <- es[key(from[es]) != key(to[es])]
    start <- degree
    m <- 0
    got <- list()
    for (e in es) for (v in list(from[e], to[e])) {
      k <- key(v)
      if (is.null(first[[k]])) {
        first[[k]] <- s; degree[[k]] <- 0; events[[k]] <- 0
        ids <- c(ids, v)
      }
    }
    for (e in es) {
      k <- key(to[e])
      if (first[[k]] < s) {
        events[[k]] <- events[[k]] + 1; m <- m + 1
        got[[k]] <- if (is.null(got[[k]])) 1 else got[[k]] + 1
      }
      degree[[k]] <- degree[[k]] + 1
    }
    if (m > 0) {
      at_kept[[length(at_kept) + 1]] <- start
      kept_events[[length(kept_events) + 1]] <- got
    }
  }
  keys <- vapply(ids, key, "")
  list(ids = ids,
       kept_events = lapply(kept_events, function(g) {
         x <- numeric(length(keys)); x[match(names(g), keys)] <- unlist(g); x }), events = as.integer(unlist(events[keys])),
       in_degree = as.integer(unlist(degree[keys])),
       degrees = vapply(at_kept, function(st) {
         x <- unlist(st[keys]); if (is.null(x)) rep(NA_real_, length(keys))
         else c(x, rep(NA, length(keys) - length(x)))[match(keys, c(names(x), rep("", 0)))]
       }, numeric(length(keys))))
}

# Replays the class changes: the class of every node at each step with
# events (NA before it exists), nodes by row.
replay_classes <- function(d) {
  N <- length(d$node_ids)
  state <- rep(NA_integer_, N)
  T <- length(d$step_events)
  out <- matrix(NA_integer_, N, T)
  for (s in seq_len(T)) {
    i <- seq_len(d$node_change_start[s + 1] - d$node_change_start[s]) + d$node_change_start[s]
    state[d$node_changes[i]] <- d$node_classes[i]
    out[, s] <- state
  }
  out
}

test_that("the nodes' ids, events, in-degrees and classes follow the edge list", {
  set.seed(7)
  g <- growing_network[1:400, ]
  shuffled <- g[sample(nrow(g)), ]
  cases <- list(
    "integer ids" = list(g$from, g$to, g$time),
    "sparse ids" = list(g$from * 1e9, g$to * 1e9, g$time),
    "string ids" = list(paste0("n", g$from), paste0("n", g$to), g$time),
    "times out of order" = list(shuffled$from, shuffled$to, shuffled$time),
    "self-loops and repeats" = list(c(2, 3, 3, 2, 4, 4, 4, 5), c(1, 1, 2, 2, 1, 3, 3, 5),
                                    c(0, 1, 1, 1, 2, 2, 2, 3)),
    "no events" = list(c(2, 3), c(1, 1), c(5, 5)))
  for (name in names(cases)) {
    a <- cases[[name]]
    d <- attachment_data(a[[1]], a[[2]], a[[3]])
    b <- brute_nodes(a[[1]], a[[2]], a[[3]])
    expect_identical(d$node_ids, b$ids, label = name)
    expect_identical(d$node_events, b$events, label = name)
    expect_identical(d$node_in_degree, b$in_degree, label = name)
    fit <- Reduce(`+`, b$kept_events[seq_len(d$holdout$steps)], numeric(length(b$ids)))
    expect_identical(as.double(d$holdout$node_events), fit, label = name)
    expect_identical(as.double(sum(d$node_events)), sum(d$class_totals), label = name)
    got <- replay_classes(d)
    expect_identical(array(d$degrees[got], dim(got)), array(b$degrees, dim(got)), label = name)
  }
})

test_that("the nodes' classes add up to the class sizes, binned or grouped", {
  set.seed(2)
  net <- simulate_attachment(300, 1, edges_per_step = 3)
  for (d in list(attachment_data(net, classes = 6), attachment_data(net, steps = 40))) {
    got <- replay_classes(d)
    sizes <- t(apply(got, 2, tabulate, nbins = length(d$class_values)))
    expect_identical(sizes + 0, unname(as.matrix(d)))
    # Each node has at most one change per step.
    s <- findInterval(seq_along(d$node_changes) - 1, d$node_change_start)
    expect_false(anyDuplicated(cbind(s, d$node_changes)) > 0)
  }
})

test_that("node ids come back as the user gave them", {
  f <- factor(c("b", "c", "d"), levels = c("d", "c", "b", "a"))
  t <- factor(c("a", "a", "b"), levels = c("d", "c", "b", "a"))
  expect_identical(attachment_data(f, t, 1:3)$node_ids, c("b", "a", "c", "d"))
  expect_identical(attachment_data(c(20L, 30L, 40L), c(10L, 10L, 20L), 1:3)$node_ids,
                   c(20L, 10L, 30L, 40L))
  expect_identical(attachment_data(c(0.5, 1.5), c(2.5, 0.5), 1:2)$node_ids, c(0.5, 2.5, 1.5))
  # Names and other attributes of the id vectors stay behind.
  named <- attachment_data(c(a = 20L, b = 30L), structure(c(x = 10L, y = 10L), offset = 2), 1:2)
  expect_identical(named$node_ids, c(20L, 10L, 30L))
  skip_if_not_installed("igraph")
  g <- igraph::graph_from_data_frame(data.frame(from = c("x", "y"), to = c("z", "x"),
                                                time = 1:2))
  expect_identical(attachment_data(g)$node_ids, c("x", "z", "y"))
})
