# estimate_alpha(d, windows = ): each window against the dense routine on
# its rows of as.matrix(d), with its class totals from a replay of the edges.

# The events of each kept step by class (the classes of `degrees`),
# replaying the edges: directed, the target's if it existed before the step;
# undirected, each end's that did.
step_class_events <- function(from, to, time, degrees, directed = TRUE) {
  steps <- sort(unique(time))
  first <- numeric(0); deg <- numeric(0)
  rows <- list()
  for (s in seq_along(steps)) {
    es <- which(time == steps[s])
    es <- es[from[es] != to[es]]
    start <- deg
    got <- c()
    for (e in es) for (v in as.character(c(from[e], to[e])))
      if (is.na(first[v])) { first[v] <- s; deg[v] <- 0 }
    for (e in es) {
      ends <- as.character(if (directed) to[e] else c(from[e], to[e]))
      for (v in ends) if (first[v] < s) got <- c(got, start[[v]])
      deg[ends] <- deg[ends] + 1
    }
    if (length(got)) rows[[length(rows) + 1]] <- tabulate(match(got, degrees), length(degrees))
  }
  do.call(rbind, rows)
}

test_that("each window is the dense estimate on its rows", {
  set.seed(5)
  und <- simulate_attachment(300, alpha = 0.7, edges_per_step = 3, directed = FALSE)
  cases <- list(
    list(net = growing_network, directed = TRUE, windows = 4),
    list(net = growing_network, directed = TRUE, windows = c(400, 1000)),
    list(net = und, directed = FALSE, windows = 3))
  for (case in cases) {
    net <- case$net
    d <- attachment_data(net)
    Z <- step_class_events(net$from, net$to, net$time, d$degrees, case$directed)
    w <- estimate_alpha(d, windows = case$windows)
    profile <- confint(w, method = "profile")
    m <- as.matrix(d)
    first <- match(w$windows$start, d$times)
    last <- match(w$windows$end, d$times)
    expect_equal(c(first[-1] - 1, length(d$times)), last)
    for (i in seq_along(first)) {
      r <- first[i]:last[i]
      dense <- estimate_alpha(colSums(Z[r, , drop = FALSE]), m[r, , drop = FALSE],
                              d$step_events[r], d$class_values)
      expect_equal(w$windows$estimate[i], dense$alpha, tolerance = 1e-12)
      expect_equal(w$windows$variance[i], dense$variance, tolerance = 1e-10)
      expect_identical(w$windows$events[i], sum(d$step_events[r]))
      if (case$directed && length(case$windows) == 1)
        expect_equal(profile[i, ], confint(dense, method = "profile")[1, ], tolerance = 1e-8)
    }
    # The windows' log-likelihoods at their maxima against the whole's.
    expect_equal(w$test$statistic,
                 2 * (sum(w$windows$logLik) - as.numeric(logLik(estimate_alpha(d)))))
  }
  # Break times start a window each: steps at times 400 and 1000 open the
  # second and third.
  w <- estimate_alpha(attachment_data(growing_network), windows = c(400, 1000))
  expect_equal(w$windows$start, c(1, 400, 1000))
  one <- estimate_alpha(attachment_data(growing_network), windows = 1)
  expect_identical(one$windows$estimate, estimate_alpha(attachment_data(growing_network))$alpha)
  expect_identical(one$test$df, 0L)
})

test_that("a change of alpha is detected, and a constant alpha is not", {
  set.seed(6)
  net <- simulate_attachment(2e4, alpha = rep(c(0.5, 1.2), each = 1e4), edges_per_step = 5)
  w <- estimate_alpha(attachment_data(net), windows = 2)
  expect_lt(w$test$p.value, 1e-6)
  expect_lt(abs(w$windows$estimate[1] - 0.5), 3 * w$windows$std.error[1])
  expect_lt(abs(w$windows$estimate[2] - 1.2), 3 * w$windows$std.error[2])
  # With alpha constant the test's p-values are uniform (200 networks).
  set.seed(7)
  p <- replicate(200, {
    d <- attachment_data(simulate_attachment(300, alpha = 0.8, edges_per_step = 3))
    estimate_alpha(d, windows = 3)$test$p.value
  })
  expect_gt(suppressWarnings(stats::ks.test(p, "punif"))$p.value, 0.001)
  expect_lt(mean(p < 0.05), 0.11)
})

test_that("the windows' methods give tables, intervals and a plot", {
  w <- estimate_alpha(attachment_data(growing_network), windows = 3)
  tab <- tidy(w)
  expect_identical(names(tab), c("window", "start", "end", "steps", "events", "estimate",
                                 "std.error", "conf.low", "conf.high"))
  expect_identical(names(glance(w)), c("windows", "alpha", "statistic", "df", "p.value"))
  expect_identical(unname(confint(w)), unname(as.matrix(w$windows[c("conf.low", "conf.high")])))
  expect_identical(colnames(confint(w, level = 0.9)), c("5 %", "95 %"))
  expect_identical(unname(coef(w)), w$windows$estimate)
  expect_output(print(w), "likelihood ratio, one alpha against one per window")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(w), w)
  expect_identical(plot(w, which = 1), w)
  for (which in list(1:3, 2))
    expect_error(plot(w, which = which),
                 "which must be 1: a windows result has one panel, alpha by window",
                 fixed = TRUE, class = "quorvel_input_error")
})

test_that("windows that cannot be cut are refused with what is wrong", {
  d <- attachment_data(growing_network)
  steps <- length(d$step_events)
  binned <- attachment_data(growing_network, classes = 10)
  cases <- list(
    list(quote(estimate_alpha(d, windows = 0)),
         sprintf(paste("windows must be a whole number from 1 to the steps with events (%d),",
                       "or break times; not 0"), steps)),
    list(quote(estimate_alpha(d, windows = steps + 1)),
         sprintf(paste("windows must be a whole number from 1 to the steps with events (%d),",
                       "or break times; not %d"), steps, steps + 1)),
    list(quote(estimate_alpha(d, windows = c(10, 5))),
         "the break times in windows must be increasing, without NA"),
    list(quote(estimate_alpha(d, windows = c(600.2, 600.5))),
         "the window starting at 600.2 holds no step with events"),
    list(quote(estimate_alpha(binned, windows = 2)),
         paste("windows need one class per degree: make the data without classes =",
               "(binned classes do not say how many events each move was)")),
    list(quote(estimate_alpha(binned, offset = "estimate", windows = 2)),
         paste("the offset is estimated on in-degree classes, not on binned ones:",
               "call attachment_data() without classes")),
    list(quote(estimate_alpha(1, matrix(1), 1, 1, windows = 2)),
         paste("windows apply to the result of attachment_data(), whose steps they split:",
               "estimate_alpha(d, windows = )")))
  expect_input_errors(cases)
})

test_that("the attachment function by window is each window's at one penalty", {
  d <- attachment_data(growing_network)
  aw <- attachment_function(d, windows = 3, lambda = 1)
  w <- estimate_alpha(d, windows = 3)
  expect_identical(aw$windows$start, w$windows$start)
  # Each window's values are attachment_function() of that window's data.
  second <- quorvel:::window_data(d, quorvel:::cut_windows(d, 3, NULL), 2)
  expect_identical(aw$fits[[2]]$values, attachment_function(second, lambda = 1)$values)
  expect_equal(aw$windows$alpha, w$windows$estimate, tolerance = 1e-8)
  expect_identical(sum(aw$windows$events), sum(d$step_events))
  tab <- tidy(aw)
  expect_identical(names(tab)[1], "window")
  expect_identical(nrow(tab), sum(vapply(aw$fits, function(f) length(f$values), 0L)))
  # lambda NULL takes the one chosen on all the steps.
  expect_identical(attachment_function(d, windows = 2)$lambda, attachment_function(d)$lambda)
  expect_error(attachment_function(d, windows = 2, band = "bootstrap"),
               "windows take band = \"none\"", fixed = TRUE, class = "quorvel_input_error")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(aw), aw)
})

test_that("one break time is given with I(), a single number being a count", {
  d <- attachment_data(growing_network)
  one <- estimate_alpha(d, windows = I(750))
  # The same cut as two breaks, the first before every time.
  two <- estimate_alpha(d, windows = c(-1, 750))
  expect_identical(nrow(one$windows), 2L)
  expect_identical(one$windows$estimate, two$windows$estimate)
  expect_identical(nrow(estimate_alpha(d, windows = 2)$windows), 2L)
  # Windows of another kind than the times are named as windows.
  expect_error(estimate_alpha(d, windows = as.Date("2024-01-01") + 0:1),
               paste("the break times in windows (Date) cannot be compared with the times",
                     "(integer): give break times of the class of the times"),
               fixed = TRUE, class = "quorvel_input_error")
  # The same for the steps of attachment_data().
  cut <- attachment_data(growing_network, steps = I(750))
  expect_gt(length(attachment_data(growing_network, steps = 750)$step_events), 100)
  expect_identical(as.matrix(cut), as.matrix(attachment_data(growing_network,
                                                             steps = c(-1, 750))))
})

test_that("a window with one class leaves its row NA, and an edited result is refused", {
  set.seed(2)
  net <- simulate_attachment(300, alpha = 1, edges_per_step = 2)
  # Two nodes that cite each other, then a third node's edge: the first
  # window's only step has all its members at in-degree 1.
  e <- rbind(data.frame(from = c(1001, 1002, 1003), to = c(1002, 1001, 1001),
                        time = c(-2, -2, -1)),
             data.frame(from = net$from, to = net$to, time = net$time))
  d <- attachment_data(e$from, e$to, e$time)
  w <- character()
  aw <- withCallingHandlers(attachment_function(d, lambda = 1, windows = I(c(0, 100))),
                            quorvel_fit_warning = function(cond) {
                              w <<- c(w, conditionMessage(cond))
                              invokeRestart("muffleWarning")
                            })
  expect_identical(w, paste("window 1: its members are all in one class, so it has no",
                            "attachment function (its row is NA)"))
  expect_true(is.null(aw$fits[[1]]))
  expect_true(all(is.na(aw$windows[1, c("classes", "alpha", "converged")])))
  expect_s3_class(aw$fits[[3]], "quorvel_attachment")
  expect_identical(unique(tidy(aw)$window), 2:3)
  pdf(NULL)
  on.exit(dev.off())
  expect_no_warning(plot(aw))
  # Starts edited by hand no longer match the windows.
  x <- estimate_alpha(d, windows = 3)
  for (s in list(c(1L, 150L), c(1L, 100L, 900L), c(0L, 100L, 200L))) {
    x$starts <- s
    expect_input_errors(list(list(quote(confint(x, method = "profile")), paste(
      "the windows' starts do not match its windows (the object was edited):",
      "estimate the windows again"))))
  }
})

test_that("windows with the offset estimated share one k0, free under both hypotheses", {
  d <- attachment_data(growing_network)
  w <- estimate_alpha(d, windows = 3, offset = "estimate")
  null <- estimate_alpha(d, offset = "estimate")
  expect_identical(w$overall$alpha, null$alpha)
  expect_identical(w$offset[["one_alpha"]], null$offset)
  k <- w$offset[["per_window"]]
  at <- estimate_alpha(d, windows = 3, offset = k)
  expect_identical(w$windows$estimate, at$windows$estimate)
  # The windows' summed log-likelihood is largest at that k0 (a grid of
  # offsets around it).
  total <- function(k0) sum(estimate_alpha(d, windows = 3, offset = k0)$windows$logLik)
  best <- total(k)
  for (f in c(0.5, 0.9, 0.99, 1.01, 1.1, 2)) expect_lte(total(k * f), best + 1e-9)
  expect_equal(w$test$statistic, 2 * (best - as.numeric(logLik(null))), tolerance = 1e-12)
  expect_identical(w$test$df, 2L)
  expect_match(paste(capture.output(print(w)), collapse = " "),
               "one offset for all windows, estimated: k0 = ", fixed = TRUE)
})
