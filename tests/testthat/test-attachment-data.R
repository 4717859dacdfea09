# The native builder against the vectorised R reference (kept in
# helper-reference-attachment.R) and the step-by-step brute force
# (helper-brute-force.R).
compare_to_reference <- function(from, to, time, offset = 1, label = "") {
  got <- attachment_data(from, to, time, offset = offset)
  ref <- reference_attachment_data(from, to, time, offset = offset)
  expect_s3_class(got, "quorvel_data")
  expect_identical(as.matrix(got), ref$class_sizes, label = paste(label, "as.matrix"))
  for (field in c("class_totals", "step_events", "class_values", "degrees", "times",
                  "offset", "edges", "dropped"))
    expect_identical(got[[field]], ref[[field]], label = paste(label, field))
  invisible(got)
}

test_that("as.matrix() of the event statistics is the reference matrix, bit for bit", {
  for (seed in 1:12) {
    e <- random_edges(seed)
    compare_to_reference(e$from, e$to, e$time, label = paste("seed", seed))
    got <- attachment_data(e$from, e$to, e$time)
    expect_identical(c(list(class_totals = got$class_totals, class_sizes = as.matrix(got)),
                       got[c("step_events", "class_values")]),
                     brute_attachment(e$from, e$to, e$time)[c("class_totals", "class_sizes",
                                                               "step_events", "class_values")])
  }
  e <- random_edges(99)
  compare_to_reference(e$from, e$to, e$time, offset = 0.5, label = "offset 0.5")

  # Each id and time representation the builder reads in its own way: ids
  # used directly (integer, double, negative), ids hashed (sparse numbers,
  # fractions, strings), times in order and out of order, dates.
  g <- growing_network[1:600, ]
  set.seed(4)
  shuffled <- g[sample(nrow(g)), ]
  cases <- list(
    "integer ids, times in order" = list(g$from, g$to, g$time),
    "double ids" = list(as.double(g$from), as.double(g$to), as.double(g$time)),
    "negative ids" = list(g$from - 300L, g$to - 300L, g$time),
    "sparse ids" = list(g$from * 1e9, g$to * 1e9, g$time),
    "fractional ids" = list(g$from + 0.5, g$to + 0.5, g$time),
    "string ids" = list(paste0("n", g$from), paste0("n", g$to), g$time),
    "times out of order" = list(shuffled$from, shuffled$to, shuffled$time),
    "Date times" = list(g$from, g$to, as.Date("2020-01-01") + g$time),
    "POSIXct times" = list(g$from, g$to, as.POSIXct("2020-01-01", tz = "UTC") + 3600 * g$time),
    "one step" = list(c(2, 3, 4), c(1, 1, 2), c(5, 5, 5)),
    "self-loops only" = list(1:3, 1:3, c(1, 2, 3)),
    "no events" = list(c(2, 3), c(1, 1), c(5, 5)))
  for (name in names(cases)) {
    a <- cases[[name]]
    compare_to_reference(a[[1]], a[[2]], a[[3]], label = name)
  }
})

test_that("a hand-worked network gives the documented counts", {
  # Time 0: 2 -> 1 (node 1 not yet seen: not an event, but it is received).
  # Time 1: 3 -> 1, 3 -> 2, 2 -> 2 (a self-loop, removed).
  # Time 2: 4 -> 1, 4 -> 3.
  d <- attachment_data(c(2, 3, 3, 2, 4, 4), c(1, 1, 2, 2, 1, 3),
                       c(0, 1, 1, 1, 2, 2))
  # At the start of time 1 nodes 1 (in-degree 1) and 2 (in-degree 0) exist;
  # at the start of time 2 nodes 1 (2), 2 (1) and 3 (0).
  expect_identical(d$degrees, c(0, 1, 2))
  expect_identical(d$class_values, c(1, 2, 3))
  expect_identical(as.matrix(d), rbind(c(1, 1, 0), c(1, 1, 1)))
  # Step 1 adds a member to classes 1 and 2.  Step 2 moves node 1 from class
  # 2 to 3 and node 2 from class 1 to 2, and adds node 3 to class 1: net,
  # one member more in class 3.
  expect_identical(d$change_start, c(0, 2, 3))
  expect_identical(d$changes, c(1L, 2L, 3L)[c(sort(d$changes[1:2]), 3L)])
  expect_identical(d$step_events, c(2, 2))
  # Events: at time 1 to degrees 1 and 0; at time 2 to degrees 2 and 0.
  expect_identical(d$class_totals, c(2, 1, 1))
  expect_identical(d$times, c(1, 2))
  expect_identical(d$dropped, c(self_loops = 1L, unseen_targets = 1L))
})

test_that("the event statistics estimate as the matrix does", {
  d <- with(growing_network, attachment_data(from, to, time))
  fit <- estimate_alpha(d)
  direct <- estimate_alpha(d$class_totals, as.matrix(d), d$step_events, d$class_values)
  expect_equal(fit$alpha, direct$alpha, tolerance = 1e-12)
  expect_equal(fit$variance, direct$variance, tolerance = 1e-10)
  # The bundled network was simulated with alpha = 0.8.
  expect_lt(abs(fit$alpha - 0.8), 3 * sqrt(fit$variance))
})

test_that("the object holds plain vectors and survives saveRDS()", {
  d <- with(growing_network, attachment_data(from, to, as.Date("2001-01-01") + time,
                                             steps = 200, classes = 30))
  # Vectors, and the binning description: a list of vectors.
  plain <- function(x) is.null(x) || is.atomic(x) || is.list(x) && all(vapply(x, plain, TRUE))
  expect_true(all(vapply(unclass(d), plain, logical(1))))
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(d, file)
  back <- readRDS(file)
  expect_identical(back, d)
  expect_s3_class(back$times, "Date")
  expect_identical(estimate_alpha(back)[c("alpha", "variance")],
                   estimate_alpha(d)[c("alpha", "variance")])
})

test_that("edge cases: no edges, a single step, all events to one class", {
  empty <- attachment_data(integer(), integer(), integer())
  expect_identical(dim(as.matrix(empty)), c(0L, 0L))
  expect_length(empty$step_events, 0)
  expect_error(estimate_alpha(empty), class = "quorvel_input_error")
  # Times keep their class even when nothing is left.
  loops <- attachment_data(1:2, 1:2, as.Date("2020-01-01") + 0:1)
  expect_s3_class(loops$times, "Date")
  expect_length(loops$times, 0)

  # A single step: nobody exists before it, so there are no events.
  one <- attachment_data(c(2, 3), c(1, 1), c(5, 5))
  expect_length(one$step_events, 0)
  expect_identical(one$dropped[["unseen_targets"]], 2L)

  # A chain: every event goes to the newest node, of in-degree 0.
  chain <- attachment_data(2:30, 1:29, 1:29)
  expect_identical(chain$class_totals[chain$degrees == 0], 28)
  expect_true(all(chain$class_totals[chain$degrees > 0] == 0))
  expect_warning(fit <- estimate_alpha(chain), "the maximum may lie outside \\[-20, 20\\]",
                 class = "quorvel_fit_warning")
  expect_lte(abs(fit$alpha + 20), 1e-8)
})

test_that("as.matrix() refuses a matrix larger than memory, naming its size", {
  # 1e5 steps and 1e6 classes: 800 GB of doubles.
  huge <- structure(list(class_totals = c(1e5, numeric(1e6 - 1)), step_events = rep(1, 1e5),
                         class_values = as.double(1:1e6), changes = integer(),
                         change_start = numeric(1e5 + 1)),
                    class = "quorvel_data")
  err <- tryCatch(as.matrix(huge), error = identity)
  expect_s3_class(err, "quorvel_memory_error")
  expect_match(conditionMessage(err),
               "^the class-size matrix of 100000 steps by 1000000 classes needs about 800 GB of memory, but only .* GB is available$")
})

test_that("malformed edge lists are refused with a clear message", {
  convert <- "convert it with as.numeric(), as.Date() or as.POSIXct()"
  cases <- list(
    list(args = list(1:3, 1:2, 1:3),
         message = "from, to and time must have the same length (3, 2 and 3)"),
    list(args = list(c(1, NA), 1:2, 1:2),
         message = "from, to and time must not contain NA"),
    list(args = list(1:2, 1:2, c(1, NA)),
         message = "from, to and time must not contain NA"),
    # NA in ids and times of each kind the check reads.
    list(args = list(c("a", NA), c("b", "c"), 1:2),
         message = "from, to and time must not contain NA"),
    list(args = list(factor(c("a", "b")), factor(c("b", NA)), 1:2),
         message = "from, to and time must not contain NA"),
    list(args = list(1:2, 2:1, as.Date(c("2020-01-01", NA))),
         message = "from, to and time must not contain NA"),
    list(args = list(1:2, 2:1, as.POSIXlt(c("2020-01-01", NA), tz = "UTC")),
         message = "from, to and time must not contain NA"),
    list(args = list(1:2, 2:1, 1:2, offset = 0),
         message = "offset must be a single positive number"),
    list(args = list(1:2, 2:1, 1:2, offset = c(1, 2)),
         message = "offset must be a single positive number"),
    # 1e16 + 1 is 1e16 as a double: every estimator then failed with
    # "class_values must increase".
    list(args = list(1:2, 2:1, 1:2, offset = 1e16),
         message = paste("offset must be below 2^52 (4.5e15), so that in-degree + offset",
                         "tells the in-degrees apart; not 1e+16")),
    # Times that would sort as text, or not at all.
    list(args = list(1:2, 2:1, c("2", "10")),
         message = paste("time must be numbers, dates or date-times, not character:", convert)),
    list(args = list(1:2, 2:1, factor(c("2", "10"))),
         message = paste("time must be numbers, dates or date-times, not a factor:", convert)),
    list(args = list(1:2, 2:1, c(TRUE, FALSE)),
         message = paste("time must be numbers, dates or date-times, not logical:", convert)),
    list(args = list(1:2, 2:1, list(1, 2)),
         message = paste("time must be numbers, dates or date-times, not list:", convert)),
    # Ids of different kinds: as text, 1e5 would be "1e+05".
    list(args = list(c(2, 3, 4, 5) * 1e5, c("100000", "100000", "200000", "300000"), 0:3),
         message = "from and to must be node ids of the same kind, both numbers or both strings (from holds numbers, to holds strings)"),
    list(args = list(factor(c("b", "c", "d", "e")), c(1L, 1L, 2L, 3L), 0:3),
         message = "from and to must be node ids of the same kind, both numbers or both strings (from holds strings, to holds numbers)"),
    list(args = list(c(TRUE, FALSE), c(FALSE, TRUE), 1:2),
         message = "from must hold node ids: numbers, strings or a factor, not logical")
  )
  for (case in cases) {
    err <- tryCatch(do.call(attachment_data, case$args), error = identity)
    expect_s3_class(err, "quorvel_input_error")
    expect_identical(conditionMessage(err), case$message)
  }
})

test_that("factor ids are their labels", {
  e <- random_edges(7)
  expect_identical(attachment_data(factor(e$from), factor(e$to), e$time),
                   attachment_data(e$from, e$to, e$time))
  # Factors with different level sets still name the same nodes.
  expect_identical(attachment_data(factor(e$from, levels = rev(unique(e$from))), e$to, e$time),
                   attachment_data(e$from, e$to, e$time))
})

test_that("POSIXlt and difftime times order as the times they stand for", {
  g <- growing_network[1:400, ]
  base <- attachment_data(g$from, g$to, g$time)
  ct <- as.POSIXct("2021-03-01", tz = "UTC") + 86400 * g$time
  kinds <- list(POSIXlt = as.POSIXlt(ct), difftime = as.difftime(g$time, units = "days"))
  for (name in names(kinds)) {
    d <- attachment_data(g$from, g$to, kinds[[name]])
    expect_identical(as.matrix(d), as.matrix(base), label = name)
    expect_identical(d$class_totals, base$class_totals, label = name)
    expect_true(inherits(d$times, name), label = name)
  }
})

test_that("large numeric ids are compared as numbers, never as text", {
  # As text 1e5 would be "1e+05" and never meet "100000".
  from <- c(2, 3, 4, 5) * 1e5
  to <- c(1, 1, 2, 3) * 1e5
  for (build in list(attachment_data, reference_attachment_data)) {
    d <- build(from, to, 0:3)
    expect_identical(d$class_totals, c(2, 1, 0))
    expect_identical(d$step_events, c(1, 1, 1))
    expect_identical(d$dropped[["unseen_targets"]], 1L)
  }
})

test_that("print counts in the singular, and empty string ids are refused as missing", {
  one <- attachment_data(c(2, 3, 4), c(1, 1, 2), c(0, 1, 1))
  expect_match(capture.output(print(one))[1], "^Attachment data: 1 step with events, 2 in-degree classes, 2 events$")
  day <- as.Date("2024-01-01")
  cut <- attachment_data(c(2, 3, 4, 5), c(1, 1, 2, 3), day + 0:3, steps = day + 2)
  expect_true(any(grepl("cut at 1 break time$", capture.output(print(cut)))))
  expect_input_errors(list(
    list(quote(attachment_data(c("a", "", "c"), c("b", "a", ""), 1:3)),
         "from must not contain empty strings, which are missing ids (1 of them)"),
    list(quote(attachment_data(c("a", "b"), factor(c("", "")), 1:2)),
         "to must not contain empty strings, which are missing ids (2 of them)")))
})

test_that("printed counts are in digits and windows counted in the singular too", {
  d <- attachment_data(growing_network)
  d$step_events[1] <- d$step_events[1] + 1e7 - sum(d$step_events)
  expect_output(print(d), "10000000 events", fixed = TRUE)
  w <- estimate_alpha(attachment_data(growing_network), windows = 1)
  expect_output(print(w), "alpha over time: 1 window\n", fixed = TRUE)
})

test_that("summary() of attachment data counts what print() does, and the repeats' share", {
  set.seed(1)
  e <- data.frame(from = sample(30, 500, TRUE), to = sample(30, 500, TRUE), time = 1:500)
  d <- attachment_data(e, repeats = "first")
  s <- summary(d)
  expect_s3_class(s, "summary.quorvel_data")
  # Every edge is an event, a self-loop, an edge to a node not yet seen, or
  # a repeat of an earlier pair.
  n <- s$counts
  expect_identical(unname(n[["events"]] + n[["self_loops"]] + n[["unseen_targets"]] +
                            n[["repeats"]]), 500)
  expect_identical(unname(n[c("edges", "nodes", "steps")]),
                   c(500, length(unique(c(e$from, e$to))), length(d$step_events)))
  expect_identical(s$times, c(d$times[1], d$times[length(d$times)]))
  out <- capture.output(print(d))
  share <- format(100 * n[["repeats"]] / 500, digits = 3)
  expect_true(any(grepl(sprintf("repeating an earlier pair (%s%% of the edges)", share), out,
                        fixed = TRUE)))
  expect_true(any(grepl("repeating an earlier pair (not events)", capture.output(print(s)),
                        fixed = TRUE)))
})
