# The edge lists attachment_data() reads: vectors, data frames with default
# or named columns, matrices with named columns, directed igraph graphs,
# and the calls that go wrong, each pointed to the right one.

edges <- data.frame(from = c(2, 3, 3, 4, 4, 5), to = c(1, 1, 2, 1, 3, 1),
                    time = c(0, 1, 1, 2, 2, 3))

test_that("vectors, data frames, named columns and matrices give the same data", {
  ref <- with(edges, attachment_data(from, to, time))
  renamed <- data.frame(ts = edges$time, dst = edges$to, src = edges$from)
  forms <- list(
    attachment_data(edges),
    attachment_data(from = edges$from, to = edges$to, time = edges$time),
    attachment_data(renamed, from = "src", to = "dst", time = "ts"),
    attachment_data(from = "src", to = "dst", time = "ts", renamed),
    # Some columns named: the edges fill the first slot left in the call.
    attachment_data(data.frame(edges[c("to", "time")], src = edges$from), from = "src"),
    attachment_data(data.frame(edges[c("from", "time")], dst = edges$to), to = "dst"),
    attachment_data(as.matrix(edges)))
  for (d in forms) {
    expect_identical(as.matrix(d), as.matrix(ref))
    expect_identical(d$class_totals, ref$class_totals)
  }
  # Binning and the offset keep working by name with a table.
  expect_identical(attachment_data(edges, offset = 2)$class_values, ref$class_values + 1)
  expect_identical(length(attachment_data(edges, steps = 3)$step_events), 2L)
})

test_that("dates and date-times keep their class in the times and in print", {
  day <- as.Date("2021-03-01")
  d <- attachment_data(transform(edges, time = day + time))
  expect_s3_class(d$times, "Date")
  expect_identical(d$times, day + 1:3)
  expect_true(any(grepl("^times 2021-03-02 to 2021-03-04$", capture.output(print(d)))))
  at <- as.POSIXct("2021-03-01 12:00:00", tz = "UTC")
  d <- attachment_data(transform(edges, time = at + 3600 * time))
  expect_s3_class(d$times, "POSIXct")
  expect_identical(attr(d$times, "tzone"), "UTC")
  expect_true(any(grepl("^times 2021-03-01 13:00:00 to 2021-03-01 15:00:00$",
                        capture.output(print(d)))))
})

test_that("print uses the singular for one edge", {
  one <- capture.output(print(attachment_data(2, 1, 0)))
  expect_true(any(grepl("^from 1 edge; not events: 0 self-loops, 1 edge to nodes", one)))
  many <- capture.output(print(attachment_data(edges)))
  expect_true(any(grepl("^from 6 edges; not events: 0 self-loops, 1 edge to nodes", many)))
})

test_that("a directed igraph graph is read from citing to cited node", {
  skip_if_not_installed("igraph")
  ref <- attachment_data(edges)
  # Vertex names as ids: the same network under string ids.
  named <- transform(edges, from = paste0("v", from), to = paste0("v", to))
  g <- igraph::graph_from_data_frame(named)
  d <- attachment_data(g)
  expect_identical(as.matrix(d), as.matrix(ref))
  g2 <- igraph::graph_from_data_frame(transform(named, when = time)[c("from", "to", "when")])
  expect_identical(as.matrix(attachment_data(g2, time = "when")), as.matrix(ref))
  # Without names, the vertex numbers.
  g3 <- igraph::make_graph(as.vector(t(as.matrix(edges[c("from", "to")]))))
  igraph::E(g3)$time <- edges$time
  expect_identical(as.matrix(attachment_data(g3)), as.matrix(ref))
  cases <- list(
    list(quote(attachment_data(igraph::as.undirected(g, mode = "each"), directed = TRUE)),
         paste("directed = TRUE reads each edge as received by its second end, but these",
               "edges are undirected and do not say which end received them; use",
               "directed = FALSE")),
    list(quote(attachment_data(g, time = "stamp")),
         "the graph has no edge attribute \"stamp\" for the times"),
    list(quote(attachment_data(g, from = "a")),
         "from and to name the columns of an edge data frame; a graph's edges come from the graph"))
  expect_input_errors(cases)
})

test_that("calls that go wrong say what the right call is", {
  d <- attachment_data(edges)
  cases <- list(
    list(quote(estimate_alpha(edges)),
         paste("estimate_alpha() takes the statistics of an edge list, not the edges:",
               "call estimate_alpha(attachment_data(edges))")),
    list(quote(estimate_alpha(d$class_totals, as.matrix(d))),
         paste("step_events, class_values missing: give the four statistics, or the result",
               "of attachment_data() alone")),
    list(quote(attachment_data(as.matrix(d))),
         paste("attachment_data() takes an edge list: vectors from, to and time, or a data",
               "frame (or matrix) with those columns, not a matrix without them; a class-size",
               "matrix goes to estimate_alpha(class_totals, class_sizes, step_events,",
               "class_values)")),
    list(quote(attachment_data(edges$from, edges$to)),
         "time is missing: attachment_data() takes the vectors from, to and time, or a data frame of edges"),
    list(quote(attachment_data(edges$from)),
         "to and time are missing: attachment_data() takes the vectors from, to and time, or a data frame of edges"),
    list(quote(attachment_data(edges$from, edges$to, edges$time, 2)),
         "offset must be given by name, as in attachment_data(from, to, time, offset = 2)"),
    list(quote(attachment_data(edges, from = 1)),
         "from must name a column of the edge data frame (a single string) when the edges are given as a table"),
    list(quote(attachment_data(edges, from = "src")),
         paste("the edge data frame has no column \"src\"; name the columns to use as in",
               "attachment_data(edges, from = \"src\", to = \"dst\", time = \"ts\")")),
    # An edge list without events, explained in its own terms.
    list(quote(estimate_alpha(attachment_data(2:5, c(1, 1, 1, 1), rep(0, 4)))),
         paste("none of the 4 edges is an event, so alpha cannot be estimated: 0 self-loops,",
               "and 4 to nodes not seen before their step (an edge is an event only if its",
               "target appeared at an earlier time; all edges at one time give none)")))
  expect_input_errors(cases)
})

test_that("a matrix with other column names is read by the names given", {
  m <- cbind(src = c(2, 3, 3, 4), dst = c(1, 1, 2, 3), ts = c(0, 1, 1, 2))
  d <- attachment_data(m, from = "src", to = "dst", time = "ts")
  ref <- attachment_data(c(2, 3, 3, 4), c(1, 1, 2, 3), c(0, 1, 1, 2))
  expect_identical(as.matrix(d), as.matrix(ref))
  expect_identical(d$class_totals, ref$class_totals)
  expect_input_errors(list(list(quote(attachment_data(m, from = "src", to = "dst", time = "t")),
    paste("the edge data frame has no column \"t\"; name the columns to use as in",
          "attachment_data(edges, from = \"src\", to = \"dst\", time = \"ts\")"))))
})

test_that("a mistyped argument or unnamed columns are named in the error", {
  e <- data.frame(sender = 2:5, recipient = c(1, 1, 2, 3), sent_at = 0:3)
  cases <- list(
    list(quote(attachment_data(e, from = "sender", to = "recipient", tme = "sent_at")),
         "attachment_data() has no argument tme (did you mean time?)"),
    list(quote(attachment_data(growing_network, offest = 2)),
         "attachment_data() has no argument offest (did you mean offset?)"),
    list(quote(attachment_data(growing_network, clases = 3)),
         "attachment_data() has no argument clases (did you mean classes?)"),
    list(quote(attachment_data(growing_network, weight = 1)),
         "attachment_data() has no argument weight"),
    list(quote(attachment_data(e, "sender", "recipient", "sent_at")),
         paste("name the columns of the edge data frame, as in attachment_data(edges,",
               "from = \"src\", to = \"dst\", time = \"ts\"): after the table, the",
               "arguments are read by name")))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "quorvel_input_error")
  expect_identical(length(attachment_data(e, from = "sender", to = "recipient",
                                          time = "sent_at")$step_events), 3L)
})
