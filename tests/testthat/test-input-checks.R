# estimate_alpha() refuses what the routine would silently turn into a
# meaningless number; the routine itself (used directly) does not.
test_that("inputs that would give nonsense are refused, naming the argument", {
  Z <- c(1, 2, 3); n <- matrix(1, 20, 3); m <- rep(1, 20); k <- c(1, 2, 3)
  cases <- list(
    list(k = c(1, 0, 3), message = "class_values must be positive and finite"),
    list(k = c(1, -2, 3), message = "class_values must be positive and finite"),
    list(k = c(1, Inf, 3), message = "class_values must be positive and finite"),
    list(k = c(1, NA, 3), message = "class_values must be positive and finite"),
    list(k = numeric(), Z = numeric(), n = matrix(1, 20, 0),
         message = "class_values is empty: there are no classes"),
    list(n = matrix(1, 20, 4),
         message = "class_sizes must have one column per class value (3), not 4"),
    list(Z = c(1, 2),
         message = "class_totals must have one element per class value (3), not 2"),
    list(m = rep(1, 21),
         message = "step_events must have one element per row of class_sizes (20), not 21"),
    # NA counts are refused before they can reach the root finder (which
    # would end at -2 with a warning about the interval).
    list(n = rbind(matrix(1, 19, 3), c(1, NA, 1)), message = "class_sizes must not contain NA"),
    list(Z = c(1, NA, 3), message = "class_totals must not contain NA"),
    list(m = c(rep(1, 19), NaN), message = "step_events must not contain NA"),
    list(Z = c(1, -1, 3), message = "class_totals must not be negative"),
    list(n = rbind(matrix(1, 19, 3), c(0, -1, 0)),
         message = "class_sizes must not be negative"),
    list(m = c(rep(1, 19), -1), message = "step_events must not be negative"),
    list(m = rep(0, 20),
         message = "there are no events (step_events are all zero), so alpha cannot be estimated"),
    # Statistics no network can give: every event selects a member of some
    # class.
    list(Z = c(2, 3, 3),
         message = "class_totals must add up to the number of events (20), not 8"),
    list(Z = c(0.2, 0.3), n = matrix(c(1, 1), 1), m = 1, k = c(1, 2),
         message = "class_totals must add up to the number of events (1), not 0.5"),
    list(Z = c(10, 5, 5), n = cbind(matrix(1, 20, 2), 0),
         message = "class_totals must be zero for a class without members at any step, not 5 for class 3")
  )
  for (case in cases) {
    args <- list(Z = Z, n = n, m = m, k = k)
    args[names(case)[names(case) != "message"]] <- case[names(case) != "message"]
    err <- tryCatch(estimate_alpha(args$Z, args$n, args$m, args$k), error = identity)
    expect_identical(class(err), c("quorvel_input_error", "error", "condition"))
    expect_identical(conditionMessage(err), case$message)
    expect_true(is.call(conditionCall(err)))
  }
})

test_that("type and matrix errors are left to the routine's own messages", {
  err <- tryCatch(estimate_alpha(c(1, 2), c(1, 1), 1, c(1, 2)), error = identity)
  expect_identical(conditionMessage(err), "Not a matrix.")
  expect_s3_class(err, "Rcpp::not_a_matrix")
  err <- tryCatch(estimate_alpha(c("a", "b"), matrix(1, 1, 2), 1, c(1, 2)),
                  error = identity)
  expect_identical(conditionMessage(err),
                   "Not compatible with requested type: [type=character; target=double].")
})

test_that("suspicious but legal results give warnings, not errors", {
  expect_warning(fit <- estimate_alpha(c(0.1, 0.9), matrix(c(1, 1), 1), 1, c(1, 2)),
                 "the maximum may lie outside [-2, 2]", fixed = TRUE,
                 class = "quorvel_fit_warning")
  expect_equal(fit$alpha, 2, tolerance = 1e-15)
  # Equal class values: the score is constant, so the root finder ends at an
  # end of the bracket, and the information is zero (infinite variance).
  seen <- list()
  withCallingHandlers(
    estimate_alpha(c(0.5, 0.5), matrix(c(1, 1), 1), 1, c(2, 2)),
    warning = function(w) {
      seen[[length(seen) + 1]] <<- w
      invokeRestart("muffleWarning")
    })
  expect_true(all(vapply(seen, inherits, logical(1), "quorvel_fit_warning")))
  expect_true("the observed information is not positive and finite, so the variance is not usable" %in%
                vapply(seen, conditionMessage, ""))
  expect_no_warning(estimate_alpha(c(0.25, 0.75), matrix(c(1, 1), 1), 1, c(1, 2)))
})

test_that("the routine called directly keeps its unvalidated behaviour", {
  r <- .Call(quorvel:::quorvel_estimate_alpha_core, c(0.5, 0.5), matrix(c(1, 1), 1),
             1, c(1, -2))
  expect_identical(names(r), c("alpha", "variance"))
  expect_true(is.nan(r$variance) || is.nan(r$alpha))
})

test_that("alpha that the data cannot identify gives a warning", {
  # The warnings of an estimate, all of them (a flat likelihood also puts
  # the estimate at an end of [-2, 2]).
  warnings_of <- function(expr) {
    got <- list()
    withCallingHandlers(expr, warning = function(w) {
      got[[length(got) + 1]] <<- w
      invokeRestart("muffleWarning")
    })
    got
  }
  message <- paste("alpha is not identifiable from these data: no step holds members of",
                   "two classes with different values")
  flat <- list(
    # One occupied class at every step.
    "one class" = quote(estimate_alpha(3, matrix(2:4, 3, 1), c(1, 1, 1), 2)),
    # Two classes, but never at the same step.
    "two classes apart" = quote(estimate_alpha(c(1, 1), rbind(c(1, 0), c(0, 1)), c(1, 1), c(1, 2))),
    # Event statistics of one class with one member.
    "event statistics" = quote(estimate_alpha(structure(
      list(class_totals = 2, step_events = c(1, 1), class_values = 2, changes = 1L,
           change_start = c(0, 1, 1)), class = "quorvel_data"))))
  for (name in names(flat)) {
    w <- warnings_of(eval(flat[[name]]))
    hit <- Filter(function(x) identical(conditionMessage(x), message), w)
    expect_length(hit, 1)
    expect_s3_class(hit[[1]], "quorvel_fit_warning")
  }
  # Two classes held together at one step are enough.
  expect_no_warning(estimate_alpha(c(0.5, 1.5), rbind(c(1, 1), c(0, 1)), c(1, 1), c(1, 2)))
})

test_that("event statistics that no network can give are refused", {
  d <- with(growing_network, attachment_data(from, to, time))
  d$class_totals[1] <- d$class_totals[1] + 1
  err <- tryCatch(estimate_alpha(d), error = identity)
  expect_s3_class(err, "quorvel_input_error")
  expect_identical(conditionMessage(err),
                   "class_totals must add up to the number of events (2985), not 2986")
  # Two classes that no node ever holds, the second given events moved from
  # the first class: the first such class with events is named (statistics
  # built by hand, without the checksum that would refuse them first).
  d <- with(growing_network, attachment_data(from, to, time))
  d$checksum <- NULL
  K <- length(d$class_values)
  top <- d$degrees[K]
  d$degrees <- c(d$degrees, top + 1, top + 2)
  d$class_values <- c(d$class_values, top + 1 + d$offset, top + 2 + d$offset)
  d$class_totals <- c(d$class_totals[1] - 2, d$class_totals[-1], 0, 2)
  err <- tryCatch(estimate_alpha(d), error = identity)
  expect_s3_class(err, "quorvel_input_error")
  expect_identical(conditionMessage(err), sprintf(
    "class_totals must be zero for a class without members at any step, not 2 for class %d",
    K + 2))
})

test_that("changes edited so that they still read are refused by their checksum", {
  d <- attachment_data(growing_network)
  # A member added to the next class up in the last step: the changes still
  # read, but the object is not what attachment_data() made.
  last <- length(d$step_events)
  steps_changes <- (d$change_start[last] + 1):d$change_start[last + 1]
  i <- steps_changes[d$changes[steps_changes] > 0 &
                       d$changes[steps_changes] < length(d$class_values)][1]
  moved <- d
  moved$changes[i] <- d$changes[i] + 1L
  message <- paste("the data are not valid event statistics: the counts and changes do not match",
                   "the checksum recorded with them: the object was edited or damaged; make it",
                   "again with attachment_data()")
  for (f in list(estimate_alpha, attachment_function, as.matrix))
    expect_input_errors(list(list(quote(f(moved)), message)))
  # Without a checksum (statistics built by hand) the changes are read as
  # they are.
  moved$checksum <- NULL
  expect_false(identical(suppressWarnings(estimate_alpha(moved))$alpha, estimate_alpha(d)$alpha))
  expect_identical(d$checksum, quorvelnet::qn_checksum(d$changes, d$change_start,
                                                      d$step_events, d$class_totals))
})

test_that("edits that keep every field readable are refused on every route", {
  set.seed(3)
  d <- attachment_data(simulate_attachment(400, alpha = 0.8, edges_per_step = 2))
  counts <- paste("the data are not valid event statistics: the counts and changes do not",
                  "match the checksum recorded with them: the object was edited or damaged;",
                  "make it again with attachment_data()")
  nodes <- paste("the node data do not match the checksum recorded with them: the object",
                 "was edited or damaged; make it again with attachment_data()")
  receivers <- which(d$node_events > 0)
  edits <- list(
    # Totals that still add up and counts that still fit the classes.
    list(function(x) { x$step_events[1:2] <- x$step_events[1:2] + c(1, -1); x }, counts),
    list(function(x) { x$class_totals[1:2] <- x$class_totals[1:2] + c(1, -1); x }, counts),
    list(function(x) { x$node_classes[10] <- x$node_classes[10] + 1L; x }, nodes),
    list(function(x) { x$node_events[receivers[1:2]] <- x$node_events[rev(receivers[1:2])]; x },
         nodes),
    list(function(x) { x$node_changes[20] <- bitwXor(x$node_changes[20], 1L); x }, nodes),
    list(function(x) { x$node_change_start[5] <- x$node_change_start[5] + 1; x }, nodes),
    list(function(x) { x$holdout$class_totals[1:2] <- x$holdout$class_totals[1:2] + c(1, -1); x },
         nodes))
  routes <- list(
    counts = list(quote(estimate_alpha(x)), quote(attachment_function(x, lambda = 1)),
                  quote(estimate_fitness(x, shape = 2)),
                  quote(estimate_alpha(x, windows = 2))),
    nodes = list(quote(estimate_fitness(x, shape = 2)), quote(estimate_alpha(x, windows = 2)),
                 quote(estimate_alpha(x, offset = "estimate"))))
  for (e in edits) {
    x <- e[[1]](d)
    calls <- routes[[if (identical(e[[2]], counts)) "counts" else "nodes"]]
    if (!is.null(x$holdout) && !identical(x$holdout, d$holdout))
      calls <- list(quote(attachment_function(x)), quote(estimate_fitness(x)))
    expect_input_errors(lapply(calls, function(cl) list(cl, e[[2]])))
  }
})

test_that("totals that almost add up are printed with the digits that differ", {
  d <- attachment_data(growing_network)
  expect_input_errors(list(list(
    quote(estimate_alpha(d$class_totals + c(1e-5, rep(0, 147)), as.matrix(d), d$step_events,
                         d$class_values)),
    "class_totals must add up to the number of events (2985), not 2985.00001")))
})

test_that("statistics no network gives are refused on both routes", {
  n <- matrix(c(1, 1, 0, 0, 1, 1), 3, 2, byrow = TRUE)
  cases <- list(
    list(quote(estimate_alpha(c(1, 1), n, c(1, 1, 0), c(1, 2))),
         "class_sizes must have members at every step with events, not none at step 2 (1 events)"),
    list(quote(estimate_alpha(c(Inf, 1), n[-2, ], c(1, 1), c(1, 2))), "class_totals must be finite"),
    list(quote(estimate_alpha(c(1, 1), replace(n[-2, ], 1, Inf), c(1, 1), c(1, 2))),
         "class_sizes must be finite"),
    list(quote(estimate_alpha(c(1, 1), n[-2, ], c(1, Inf), c(1, 2))), "step_events must be finite"))
  expect_input_errors(cases)
  d <- attachment_data(growing_network)
  edited <- function(field, value) replace(d, field, list(value))
  total <- sum(d$step_events)
  bad <- list(
    list(edited("class_values", replace(d$class_values, 3, 0)),
         "class_values must be positive and finite (class 3 is 0)"),
    list(edited("class_values", replace(d$class_values, 3, NaN)),
         "class_values must be positive and finite (class 3 is NaN)"),
    list(edited("class_values", replace(d$class_values, 3, -1)),
         "class_values must be positive and finite (class 3 is -1)"),
    list(edited("class_values", replace(d$class_values, 3, 2.5)),
         "class_values must be the in-degrees plus the offset (class 3 is 2.5, in-degree 2 + 1)"),
    list(edited("class_values", rev(d$class_values)),
         sprintf("class_values must increase from class to class (class 2 is %g, after %g)",
                 rev(d$class_values)[2], rev(d$class_values)[1])),
    list(edited("class_totals", replace(d$class_totals, 3, NA)),
         "class_totals must be finite numbers, without NA (class 3 is NA)"),
    list(edited("class_totals", replace(d$class_totals, 3, -5)),
         "class_totals must not be negative (class 3 is -5)"),
    list(edited("class_totals", replace(d$class_totals, 3, d$class_totals[3] + 0.5)),
         sprintf("class_totals must be whole numbers (class 3 is %g)", d$class_totals[3] + 0.5)),
    list(edited("step_events", replace(d$step_events, 3, -1)),
         "step_events must not be negative (step 3 is -1)"),
    list(edited("step_events", replace(d$step_events, 3, d$step_events[3] + 1)),
         sprintf("class_totals must add up to the number of events (%d), not %d", total + 1, total)))
  # Event statistics that lost their class are read as event statistics.
  expect_identical(estimate_alpha(unclass(d))$alpha, estimate_alpha(d)$alpha)
  # Every route that reads event statistics: the estimate, the attachment
  # function, the matrix, and the inference on a fit whose data were edited.
  fit <- estimate_alpha(d)
  routes <- list(estimate_alpha, attachment_function, as.matrix,
                 function(x) confint(replace(fit, "data", list(x)), method = "profile"),
                 function(x) logLik(replace(fit, "data", list(x))))
  for (case in bad) for (f in routes)
    expect_input_errors(list(list(quote(f(case[[1]])), case[[2]])))
})
