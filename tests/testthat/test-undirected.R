# Undirected edge lists, against a step-by-step replay of the rule in plain
# R: a node's class is its degree at the start of the step; an edge of step
# t is an event for each end that existed before t; self-loops are never
# events; each end's degree goes up by one per edge after the step, and new
# ends join their class then.

brute_undirected <- function(from, to, time) {
  steps <- sort(unique(time))
  key <- function(x) paste(typeof(x), x)
  first <- numeric(0); degree <- numeric(0); events <- numeric(0); ids <- list()
  rows <- list(); kept_events <- c(); event_degrees <- c()
  loops <- 0; unseen <- 0
  for (s in seq_along(steps)) {
    at_start <- degree
    got <- 0
    for (e in which(time == steps[s])) {
      ends <- c(key(from[e]), key(to[e]))
      if (ends[1] == ends[2]) {
        loops <- loops + 1
        next
      }
      for (i in 1:2) if (is.na(first[ends[i]])) {
        first[ends[i]] <- s; degree[ends[i]] <- 0; events[ends[i]] <- 0
        ids[[length(ids) + 1]] <- if (i == 1) from[e] else to[e]
      }
      old <- ends[first[ends] < s]
      if (!length(old)) unseen <- unseen + 1
      for (v in old) {
        events[v] <- events[v] + 1
        event_degrees <- c(event_degrees, at_start[[v]])
        got <- got + 1
      }
      degree[ends] <- degree[ends] + 1
    }
    if (got > 0) {
      rows[[length(rows) + 1]] <- at_start[names(first)[first < s]]
      kept_events <- c(kept_events, got)
    }
  }
  classes <- sort(unique(unlist(rows)))
  sizes <- t(vapply(rows, function(r) as.numeric(tabulate(match(r, classes), length(classes))),
                    numeric(length(classes))))
  list(sizes = sizes, degrees = classes, step_events = kept_events,
       class_totals = as.numeric(tabulate(match(event_degrees, classes), length(classes))),
       node_ids = unlist(ids), node_events = unname(as.integer(events)),
       node_degree = unname(as.integer(degree)),
       dropped = c(self_loops = loops, unseen_targets = unseen))
}

# A network grown by new nodes that join old ones, with edges between old
# nodes, repeated edges and self-loops, several edges per time, rows shuffled.
grown_undirected <- function(steps, seed) {
  set.seed(seed)
  from <- c(1); to <- c(2); time <- c(0)
  for (s in seq_len(steps)) {
    n <- max(c(from, to))
    k <- sample(1:3, 1)
    from <- c(from, rep(n + 1, k), sample(n, 2, replace = TRUE))
    to <- c(to, sample(n, k, replace = TRUE), sample(n, 2, replace = TRUE))
    time <- c(time, rep(s %/% 2, k + 2))
  }
  o <- sample(length(from))
  list(from = from[o], to = to[o], time = time[o])
}

test_that("undirected statistics follow the rule, on fixtures and a grown network", {
  grown <- grown_undirected(60, 1)
  cases <- list(
    triangle = list(from = c(1, 3, 3), to = c(2, 1, 2), time = 1:3),
    # Two old nodes joined (3 and 4), twice in one step, so that 3 moves up
    # two classes; a self-loop; a repeated edge in a later step.
    joined = list(from = c(1, 3, 4, 2, 3, 4, 4), to = c(2, 1, 2, 2, 4, 3, 3),
                  time = c(1, 2, 2, 2, 3, 3, 4)),
    grown = grown,
    grown_strings = list(from = paste0("n", grown$from), to = paste0("n", grown$to),
                         time = grown$time))
  for (name in names(cases)) {
    x <- cases[[name]]
    d <- attachment_data(x$from, x$to, x$time, directed = FALSE)
    b <- brute_undirected(x$from, x$to, x$time)
    expect_identical(as.matrix(d), b$sizes, info = name)
    expect_identical(d$degrees, b$degrees, info = name)
    expect_identical(d$class_values, b$degrees + 1, info = name)
    expect_identical(d$step_events, b$step_events, info = name)
    expect_identical(d$class_totals, b$class_totals, info = name)
    expect_identical(d$node_ids, b$node_ids, info = name)
    expect_identical(d$node_events, b$node_events, info = name)
    expect_identical(d$node_in_degree, b$node_degree, info = name)
    expect_identical(as.numeric(d$dropped), as.numeric(b$dropped), info = name)
    expect_false(d$directed)
  }
  # The node side agrees with the class side: every event is a node's.
  d <- attachment_data(grown$from, grown$to, grown$time, directed = FALSE)
  expect_equal(sum(d$node_events), sum(d$class_totals))
  expect_true(attachment_data(grown$from, grown$to, grown$time)$directed)
})

test_that("undirected data are read by the estimates, binned or not", {
  x <- grown_undirected(200, 2)
  d <- attachment_data(x$from, x$to, x$time, directed = FALSE)
  fit <- estimate_alpha(d)
  m <- as.matrix(d)
  dense <- estimate_alpha(d$class_totals, m, d$step_events, d$class_values)
  expect_equal(fit$alpha, dense$alpha, tolerance = 1e-10)
  binned <- attachment_data(x$from, x$to, x$time, directed = FALSE, classes = 4)
  expect_equal(sum(binned$class_totals), sum(d$class_totals))
  expect_output(print(d), "Attachment data \\(undirected\\)")
  expect_output(print(d), "degree classes")
})

test_that("undirected graphs are read as undirected, and the reading is checked", {
  expect_error(attachment_data(1:2, 2:3, 1:2, directed = NA),
               "directed must be TRUE, FALSE or NULL \\(the edges' own\\), not NA",
               class = "quorvel_input_error")
  expect_error(attachment_data(1:2, 2:3, 1:2, directed = "no"),
               "directed must be TRUE, FALSE or NULL", class = "quorvel_input_error")
  # The values as given, without format()'s padding ("not  TRUE FALSE").
  expect_error(attachment_data(1:2, 2:3, 1:2, directed = c(TRUE, FALSE)),
               "directed must be TRUE, FALSE or NULL (the edges' own), not TRUE FALSE",
               fixed = TRUE, class = "quorvel_input_error")
  expect_error(simulate_attachment(10, 1, directed = c(TRUE, FALSE)),
               "directed must be TRUE or FALSE, not TRUE FALSE", fixed = TRUE,
               class = "quorvel_input_error")
  skip_if_not_installed("igraph")
  edges <- data.frame(from = c("a", "c", "c"), to = c("b", "a", "b"), time = 1:3)
  g <- igraph::graph_from_data_frame(edges, directed = FALSE)
  d <- attachment_data(g)
  expect_identical(unclass(d), unclass(attachment_data(edges, directed = FALSE)))
  # A directed graph keeps its meaning, and may be read without direction.
  gd <- igraph::graph_from_data_frame(edges)
  expect_true(attachment_data(gd)$directed)
  expect_false(attachment_data(gd, directed = FALSE)$directed)
})

test_that("undirected simulations are read as undirected and recover alpha", {
  set.seed(3)
  small <- simulate_attachment(40, alpha = 1, edges_per_step = 3, initial = 4, directed = FALSE)
  expect_false(attr(small, "directed"))
  d <- attachment_data(small)
  expect_false(d$directed)
  expect_identical(unclass(d), unclass(with(small, attachment_data(from, to, time))))
  b <- brute_undirected(small$from, small$to, small$time)
  expect_identical(as.matrix(d), b$sizes)
  expect_identical(d$class_totals, b$class_totals)
  # Rows of it keep the reading.
  expect_false(attachment_data(small[small$time <= 20, ])$directed)
  expect_error(simulate_attachment(10, 1, directed = NA), "directed must be TRUE or FALSE, not NA",
               class = "quorvel_input_error")
  # Recovery at 1e5 edges: within 3 standard errors.
  for (alpha in c(0.5, 1)) {
    set.seed(10 + alpha)
    fit <- estimate_alpha(attachment_data(simulate_attachment(2e4, alpha, edges_per_step = 5,
                                                              directed = FALSE)))
    expect_lt(abs(fit$alpha - alpha), 3 * sqrt(fit$variance))
  }
})

test_that("the free values of an undirected network are identified from their largest group", {
  # Degree 1 has events only at step 1, where it is the only class: as the
  # reference it left every other class unidentified (1 value of 60).
  set.seed(1)
  d <- attachment_data(simulate_attachment(500, alpha = 1, edges_per_step = 3,
                                           directed = FALSE))
  af <- suppressWarnings(attachment_function(d, lambda = 0))
  with_events <- d$class_totals > 0
  expect_gt(sum(is.finite(af$values)), 0.9 * sum(with_events))
  expect_identical(af$values[af$reference], 1)
  # The standard errors relative to the values against the dense full
  # information on the log scale with the reference fixed: at the maximum
  # diag(Z) - M, M_jk = sum_t m_t n_tj a_j n_tk a_k / D_t^2.
  n <- as.matrix(d)
  a <- ifelse(is.finite(af$values), af$values, 0)
  D <- as.vector(n %*% a)
  m <- d$step_events
  w <- (n * rep(a, each = nrow(n)))[D > 0, , drop = FALSE] / D[D > 0]
  M <- crossprod(w * sqrt(m[D > 0]))
  use <- with_events & is.finite(af$std_error)
  expect_gt(sum(use), 40)
  info <- diag(d$class_totals) - M
  dense <- sqrt(diag(solve(info[use, use])))
  expect_equal((af$std_error / af$values)[use], dense, tolerance = 1e-6)
  # Each window of a window fit, too.
  aw <- suppressWarnings(attachment_function(d, lambda = 0, windows = 3))
  for (f in aw$fits) expect_gt(sum(is.finite(f$values)), 0.9 * sum(f$class_totals > 0))
})

test_that("a table of undirected edges stays undirected through data.frame() and transform()", {
  # They keep the target column's attributes (the offset and the direction)
  # and drop the table's; merge() drops both, and the edges are read as
  # directed with the default offset, consistently.
  set.seed(2)
  net <- simulate_attachment(2000, 1, edges_per_step = 3, directed = FALSE)
  alpha <- estimate_alpha(attachment_data(net))$alpha
  tables <- list(data.frame(net), transform(net, weight = 1))
  for (table in tables) {
    d <- attachment_data(table)
    expect_false(d$directed)
    expect_identical(estimate_alpha(d)$alpha, alpha)
  }
})

test_that("an undirected attachment function is drawn against the degree", {
  set.seed(3)
  d <- attachment_data(simulate_attachment(300, 1, edges_per_step = 2, directed = FALSE))
  af <- attachment_function(d, lambda = 1)
  expect_true(af$undirected)
  expect_false(attachment_function(attachment_data(growing_network), lambda = 1)$undirected)
  # The x axis's label, read back from the device's display list.
  pdf(NULL)
  on.exit(dev.off())
  dev.control("enable")
  plot(af)
  drawn <- unlist(lapply(recordPlot()[[1]], function(op) Filter(is.character, unlist(op[[2]]))))
  expect_true("degree" %in% drawn)
  expect_false("in-degree" %in% drawn)
})
