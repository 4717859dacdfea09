# Fuzzer for the edge-list side of the package: attachment_data(), then
# estimate_alpha(), attachment_function(), estimate_fitness() (both
# attachment forms), plot() and as.matrix() of what it returns, and
# simulate_attachment(), with random arguments.
#
#   Rscript tools/fuzz-edges.R [calls] [seed] [gctorture_every] [replay_file]
#   Rscript tools/fuzz-edges.R --replay replay_file
#
# Node ids and times of every kind that can reach attachment_data():
# integer, double, character, factor, logical, Date, POSIXct, POSIXlt,
# difftime, lists and NULL; directed or undirected readings, all edges or
# first contacts, alpha in windows; zero length, one edge, huge ids (2^53), NA, NaN,
# +-Inf, duplicated edges, unsorted and all-equal times, a single node, stars
# and chains; ageing with either clock and good and bad bins (with
# fitness too), and
# simulations with ageing.  Every call must end in a result or in one of the package's
# documented errors (classes "quorvel_input_error", "quorvel_memory_error");
# warnings other than "quorvel_fit_warning" are findings too.  Every result
# is checked against invariants: sum Z_j = sum m_t = the events; the row sums
# of as.matrix(d) are the nodes that exist at each step, counted here from
# the edges; alpha-hat within [-2, 2]; a simulated network has the edges its
# arguments ask for.  The arguments of each call are saved to replay_file
# before the call.  Every gctorture_every-th call runs under gctorture(TRUE).
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(quorvel))
grDevices::pdf(NULL)

documented <- c("quorvel_input_error", "quorvel_memory_error")

# The nodes that exist at the start of each kept step, counted from the
# edges: a node exists from the step after the first in which it is an end
# of an edge that is not a self-loop.
existing_nodes <- function(from, to, time, kept_times) {
  from <- as.character(from); to <- as.character(to)
  t <- as.numeric(if (inherits(time, "POSIXlt")) as.POSIXct(time) else time)
  loop <- from == to
  ends <- c(from[!loop], to[!loop])
  at <- c(t[!loop], t[!loop])
  if (!length(ends)) return(numeric(length(kept_times)))
  first <- tapply(at, ends, min)
  k <- as.numeric(if (inherits(kept_times, "POSIXlt")) as.POSIXct(kept_times) else kept_times)
  vapply(k, function(x) sum(first < x), numeric(1))
}

check_data <- function(a, d) {
  if (!inherits(d, "quorvel_data")) return("attachment_data() returned no quorvel_data")
  if (abs(sum(d$class_totals) - sum(d$step_events)) > 0)
    return("sum of class totals differs from sum of step events")
  n <- as.matrix(d)
  if (!identical(dim(n), c(length(d$step_events), length(d$class_values))))
    return("as.matrix() has the wrong shape")
  if (any(n < 0)) return("negative class sizes")
  want <- existing_nodes(a$from, a$to, a$time, d$times)
  if (!isTRUE(all.equal(as.numeric(rowSums(n)), want)))
    return("row sums of as.matrix() are not the existing nodes")
  NULL
}

run_call <- function(a) {
  if (a$kind == "simulate") {
    net <- do.call(simulate_attachment, a$args)
    m <- rep_len(a$args$edges_per_step, a$args$steps)
    if (nrow(net) != a$args$initial - 1 + sum(m)) return("simulation has the wrong size")
    # A network grown with ageing, fitted with a clock.
    if (is.function(a$args$ageing) && !is.null(a$fit))
      return(ageing_fits(attachment_data(net), a$fit))
    return(NULL)
  }
  d <- attachment_data(a$from, a$to, a$time, offset = a$offset, steps = a$steps,
                       classes = a$classes, directed = a$directed,
                       repeats = if (is.null(a$repeats)) "all" else a$repeats)
  problem <- check_data(a, d)
  if (!is.null(problem)) return(problem)
  tab <- as.data.frame(d)
  if (nrow(tab) != length(d$class_values) || any(tab$exposure < -1e-9))
    return("as.data.frame() of the data is wrong")
  fit <- tryCatch(estimate_alpha(d), quorvel_input_error = function(e) NULL)
  if (!is.null(fit)) {
    # A tiny network may put the maximum at the search bound, or, when one
    # class takes every event, where the likelihood is flat to rounding
    # (both warn): an estimate far outside [-2, 2] is a finding only when
    # its own interval excludes that range.
    se <- if (isTRUE(fit$variance > 0)) sqrt(fit$variance) else NA
    if (!is.na(fit$alpha) && !isTRUE(fit$at_bound) && is.finite(se) &&
        (fit$alpha - 3 * se > 2 || fit$alpha + 3 * se < -2))
      return("alpha outside [-2, 2] by more than three standard errors")
    plot(fit, which = a$which)
    ci <- confint(fit, method = "profile")
    if (!anyNA(ci) && !(ci[1] <= fit$alpha && fit$alpha <= ci[2]))
      return("the profile interval does not hold the estimate")
    invisible(list(summary(fit), tidy(fit, conf.int = TRUE), glance(fit)))
    # Windows: a number of them, good or bad, or break times.
    win <- tryCatch(estimate_alpha(d, windows = a$windows), quorvel_input_error = function(e) NULL)
    if (!is.null(win)) {
      if (sum(win$windows$events) != sum(d$step_events))
        return("the windows' events do not add up to the events")
      if (!(win$test$statistic >= 0) && !anyNA(win$windows$estimate))
        return("the windows' likelihood-ratio statistic is negative or NaN")
      plot(win)
      invisible(list(tidy(win), glance(win)))
    }
  }
  af <- tryCatch(attachment_function(d, max_iter = 30), quorvel_input_error = function(e) NULL)
  if (!is.null(af)) {
    held <- d$class_totals > 0
    # With a penalty (lambda > 0) a class without events gets the value the
    # penalty interpolates; without it, 0.
    if (any(!(af$values[!held] >= 0)) || (af$lambda == 0 && any(af$values[!held] != 0)) ||
        any(!(af$values[held] > 0)))
      return("attachment values of the wrong sign")
    # The power law is nested in the free values.
    if (!is.null(fit) && af$converged && is.finite(fit$alpha) &&
        af$loglik < as.numeric(logLik(fit)) - 1e-8 * max(1, abs(af$loglik)))
      return("the attachment function fits worse than the power law")
    plot(af)
    invisible(tidy(af, conf.int = TRUE))
  }
  # The shape chosen on small inputs (cheap there), fixed on larger ones.
  ff <- tryCatch(estimate_fitness(d, shape = if (length(a$to) <= 200) NULL else 2,
                                  max_iter = 50),
                 quorvel_input_error = function(e) NULL)
  if (!is.null(ff)) {
    if (!all(ff$fitness > 0) || abs(mean(ff$fitness) - 1) > 1e-9)
      return("fitness not positive or not of mean 1")
    # Fitness 1 everywhere is the fit without fitness, and the prior's part
    # is largest there: the fit's likelihood cannot be the lower (unless
    # the fit without stopped at the search bound, short of a supremum at
    # infinity that neither fit reaches).
    if (ff$converged && !isTRUE(fit$at_bound) &&
        ff$logLik < ff$without$logLik - 1e-8 * max(1, abs(ff$logLik)))
      return("the fit with fitness has a lower likelihood than the fit without")
    # (without fitness the variance is estimate_alpha()'s, which may be
    # unusable at the search bound)
    if (is.finite(ff$shape) && !isTRUE(fit$at_bound) && !is.na(ff$variance) &&
        !(ff$variance > 0))
      return("alpha's variance is not positive")
    if (any(ff$node_events >= 5)) plot(ff, which = 1:2) else plot(ff)
    invisible(list(summary(ff), tidy(ff), glance(ff), vcov(ff)))
  }
  # Free values: the shape and penalty chosen on small inputs, fixed on
  # larger ones.
  small <- length(a$to) <= 100
  fv <- tryCatch(estimate_fitness(d, "free", shape = if (small) NULL else 2,
                                  shapes = c(1, 4, Inf), lambda = if (!small) 1, max_iter = 50),
                 quorvel_input_error = function(e) NULL)
  if (!is.null(fv)) {
    if (!all(fv$fitness > 0) || abs(mean(fv$fitness) - 1) > 1e-9)
      return("free fit: fitness not positive or not of mean 1")
    # As for attachment_function(): positive where a class has events, and
    # never negative.
    held <- d$class_totals > 0
    if (!all(is.finite(fv$values) & fv$values >= 0) || !all(fv$values[held] > 0))
      return("free fit: attachment values of the wrong sign or not finite")
    if (any(fv$node_events >= 5)) plot(fv, which = 1:2) else plot(fv)
    invisible(list(summary(fv), tidy(fv), glance(fv), coef(fv)))
  }
  ageing_fits(d, a)
}

# The fits with a clock on d, with the ageing arguments of `a`: NULL when
# as documented, else a description.
ageing_fits <- function(d, a) {
  # Now and then the offset estimated beside alpha and g.
  if (runif(1) < 0.15) {
    ak <- tryCatch(suppressWarnings(estimate_alpha(d, ageing = a$ageing, offset = "estimate",
                                                   age_bins = a$age_bins,
                                                   age_breaks = a$age_breaks)),
                   quorvel_input_error = function(e) NULL)
    if (!is.null(ak)) {
      if (!is.finite(ak$loglik) || !isTRUE(ak$offset >= 0))
        return("ageing with the offset: no finite likelihood or a negative offset")
      # No ageing with its own offset is a point of the model.
      l0 <- as.numeric(logLik(ak$without))
      if (is.finite(l0) && ak$loglik < l0 - 1e-6 * (1 + abs(l0)))
        return("ageing with the offset: the likelihood is below the fit without ageing")
      invisible(list(print(ak), glance(ak)))
    }
  }
  # Now and then one alpha per window of steps beside g.
  windowed <- runif(1) < 0.25
  if (windowed) {
    aw <- tryCatch(estimate_alpha(d, ageing = a$ageing, windows = a$windows,
                                  age_bins = a$age_bins, age_breaks = a$age_breaks),
                   quorvel_input_error = function(e) NULL)
    if (!is.null(aw)) {
      if (sum(ageing(aw)$events) != sum(d$step_events))
        return("ageing windows: the bins' events do not add up to the events")
      if (!is.finite(aw$loglik) || aw$loglik < aw$single_loglik - 1e-8 * (1 + abs(aw$loglik)))
        return("ageing windows: the log-likelihood is below the fit with one alpha")
      plot(aw)
      invisible(list(print(aw), coef(aw), vcov(aw)))
    }
  }
  ag <- tryCatch(estimate_alpha(d, ageing = a$ageing, age_bins = a$age_bins,
                                age_breaks = a$age_breaks,
                                age_lambda = if (is.null(a$age_lambda)) 0
                                             else if (identical(a$age_lambda, "chosen")) NULL
                                             else a$age_lambda),
                 quorvel_input_error = function(e) NULL)
  if (!is.null(ag)) {
    # Every event in one bin; a likelihood no lower than without ageing
    # (g = 1 is a point of the model with no penalty), up to rounding.
    if (sum(ageing(ag)$events) != sum(d$step_events))
      return("ageing: the bins' events do not add up to the events")
    l0 <- as.numeric(logLik(ag$without))
    if (!is.finite(ag$loglik) || ag$loglik < l0 - 1e-8 * (1 + abs(l0)))
      return("ageing: the log-likelihood is not finite or below the fit without ageing")
    plot(ag)
    invisible(list(print(ag), tidy(ag, conf.int = TRUE), glance(ag)))
    # Free attachment values beside the clock's, penalised so that every
    # class has a value.
    aa <- tryCatch(suppressWarnings(
      attachment_function(d, lambda = 1, ageing = a$ageing, age_bins = a$age_bins,
                          age_breaks = a$age_breaks, max_iter = 50)),
      quorvel_input_error = function(e) NULL)
    if (!is.null(aa)) {
      if (!is.finite(aa$loglik) || any(!is.finite(aa$values)) || any(aa$values <= 0))
        return("ageing: the attachment function with ageing has values that are not positive")
      plot(aa)
      invisible(list(print(aa), ageing(aa)))
    }
    # Fitness beside the clock, at a given shape: every fitness positive,
    # and (without a penalty) an objective no lower than the fit without
    # fitness's likelihood with the prior at eta = 1, a point of the model,
    # up to rounding.
    af <- tryCatch(suppressWarnings(
      estimate_fitness(d, shape = 2, ageing = a$ageing, age_bins = a$age_bins,
                       age_breaks = a$age_breaks, max_iter = 50,
                       age_lambda = if (is.numeric(a$age_lambda)) a$age_lambda else 0)),
      quorvel_input_error = function(e) NULL)
    if (!is.null(af)) {
      if (!is.finite(af$alpha) || any(!is.finite(fitness(af))) || any(fitness(af) <= 0))
        return("ageing: fitness with ageing has a fitness or alpha that is not finite")
      if (isTRUE(af$converged) && af$age_lambda %in% c(0, Inf) &&
          af$objective < af$without$logLik - 2 * length(af$fitness) -
          1e-7 * (1 + abs(af$objective)))
        return("ageing: fitness with ageing is below the fit without fitness")
      plot(af, which = 1:2, min_events = 1)
      invisible(list(print(af), summary(af), ageing(af), glance(af), coef(af), vcov(af)))
    }
  }
  NULL
}

# The outcome of one call: NULL when as documented, else a description.
judge <- function(a, torture = FALSE) {
  finding <- NULL
  result <- tryCatch(withCallingHandlers({
    if (torture) {
      gctorture(TRUE)
      on.exit(gctorture(FALSE))
    }
    run_call(a)
  }, warning = function(w) {
    if (!inherits(w, "quorvel_fit_warning"))
      finding <<- paste("unexpected warning:", conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  if (!is.null(finding)) return(finding)
  if (inherits(result, "error")) {
    if (!inherits(result, documented))
      return(paste0("undocumented error (", class(result)[1], "): ", conditionMessage(result)))
    return(NULL)
  }
  result
}

if (length(args) >= 2 && args[1] == "--replay") {
  a <- readRDS(args[2])
  str(a)
  finding <- judge(a)
  cat(if (is.null(finding)) "as documented\n" else paste("FINDING:", finding, "\n"))
  quit(status = if (is.null(finding)) 0 else 1)
}

calls <- if (length(args) >= 1) as.integer(args[1]) else 10000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 1L
torture_every <- if (length(args) >= 3) as.integer(args[3]) else 100L
replay_file <- if (length(args) >= 4) args[4] else file.path(tempdir(), "fuzz-edges-replay.rds")
set.seed(seed)

special_ids <- c(NA, NaN, Inf, -Inf, 2^53, -2^53, 0, -0, 1e300, 0.5)
special_times <- c(NA, NaN, Inf, -Inf, 0, -0, 1e300, -1e300)

# A network's shape: random, a star (every edge to node 1), a chain, one
# node, repeated edges.
shape <- function(n) {
  nodes <- sample(c(1, 2, 5, 30, 200), 1)
  switch(sample(5, 1),
    list(from = sample(nodes, n, TRUE), to = sample(nodes, n, TRUE)),
    list(from = seq_len(n) + 1, to = rep(1, n)),
    list(from = seq_len(n) + 1, to = seq_len(n)),
    list(from = rep(1, n), to = rep(1, n)),
    { e <- cbind(sample(nodes, 3, TRUE), sample(nodes, 3, TRUE))[sample(3, n, TRUE), , drop = FALSE]
      list(from = e[, 1], to = e[, 2]) })
}

ids_of_kind <- function(x, kind) {
  switch(kind,
    integer = as.integer(x),
    double = as.double(x) * sample(c(1, 1, 1e6, 2^40, 0.5), 1),
    character = paste0("v", x),
    factor = factor(paste0("v", x)),
    logical = x %% 2 == 0,
    Date = as.Date("2000-01-01") + x,
    POSIXct = as.POSIXct("2000-01-01", tz = "UTC") + x,
    list = as.list(x),
    NULL = NULL)
}

times_of_kind <- function(t, kind) {
  switch(kind,
    integer = as.integer(t),
    double = as.double(t) + sample(c(0, 0.25), 1),
    character = as.character(t),
    factor = factor(t),
    logical = t > 2,
    Date = as.Date("2010-06-01") + t,
    POSIXct = as.POSIXct("2010-06-01", tz = "UTC") + 3600 * t,
    POSIXlt = as.POSIXlt(as.POSIXct("2010-06-01", tz = "UTC") + 3600 * t),
    difftime = as.difftime(t, units = "hours"),
    list = as.list(t),
    NULL = NULL)
}

edge_call <- function() {
  n <- sample(c(0, 1, 2, 5, 20, 100, 400), 1)
  s <- shape(n)
  t <- switch(sample(4, 1),
    sort(sample(0:10, n, TRUE)),
    sample(0:10, n, TRUE),             # unsorted
    rep(3, n),                         # all equal
    sort(round(runif(n, 0, 50))))
  id_kinds <- c("integer", "double", "double", "character", "factor", "logical",
                "Date", "POSIXct", "list", "NULL")
  time_kinds <- c("integer", "double", "double", "character", "factor", "logical",
                  "Date", "POSIXct", "POSIXlt", "difftime", "list", "NULL")
  kf <- if (runif(1) < 0.7) sample(c("integer", "double", "character"), 1) else sample(id_kinds, 1)
  kt <- if (runif(1) < 0.8) kf else sample(id_kinds, 1)
  a <- list(kind = "edges",
            from = ids_of_kind(s$from, kf), to = ids_of_kind(s$to, kt),
            time = times_of_kind(t, if (runif(1) < 0.7) sample(c("integer", "double", "Date", "POSIXct"), 1)
                                    else sample(time_kinds, 1)),
            offset = sample(c(1, 1, 0.5, 2, 1e-8, 0, -1, NA, Inf), 1),
            which = sample(list(1, 2, c(2, 1)), 1)[[1]],
            # Mostly unbinned; else a number of steps, break times (some not
            # increasing) and numbers of classes, good and bad.
            steps = sample(list(NULL, NULL, NULL, 1, 3, 1e6, 2.5, -1, NA, c(2, 5), c(5, 2),
                                "a"), 1)[[1]],
            classes = sample(list(NULL, NULL, NULL, 1, 4, 50, 0, 1.5, NA), 1)[[1]],
            # Mostly the edges' own reading (directed); undirected often.
            directed = sample(list(NULL, NULL, TRUE, FALSE, FALSE, NA, "no"), 1)[[1]],
            repeats = sample(list("all", "all", "first", "first", "last", NA), 1)[[1]],
            windows = sample(list(1, 2, 3, 7, 0, 1e6, NA, c(2, 5), c(5, 2), "a"), 1)[[1]],
            ageing = sample(list(TRUE, "age", "recency", "recency", "when", NA), 1)[[1]],
            age_bins = sample(list(30, 3, 1, 64, 0, 2.5), 1)[[1]],
            age_breaks = sample(list(NULL, NULL, 2, c(1, 3), c(3, 1), -1), 1)[[1]],
            age_lambda = sample(list(0, 0, Inf, 2, 1e-3, "chosen", NA), 1)[[1]])
  # Now and then a special value, or lengths that disagree.
  if (n > 0 && runif(1) < 0.2 && is.numeric(a$from) && !is.object(a$from))
    a$from[sample(n, 1)] <- sample(special_ids, 1)
  if (n > 0 && runif(1) < 0.1 && is.double(a$time) && !is.object(a$time))
    a$time[sample(n, 1)] <- sample(special_times, 1)
  if (n > 0 && runif(1) < 0.05) a$to <- a$to[-1]
  a
}

simulate_call <- function() {
  pick <- function(x) sample(x, 1)[[1]]
  call <- simulate_args(pick)
  # Now and then an attachment function in place of alpha, or fitness.
  if (runif(1) < 0.2) {
    call$args$alpha <- NULL
    call$args$attachment <- pick(list(function(d) d + 1, function(d) pmin(d + 1, 5),
                                      function(d) -d, function(d) 1L))
  }
  if (runif(1) < 0.2) call$args$fitness <- pick(list(function(n) stats::rexp(n), 2, -1))
  # The fits with a clock, on networks grown with ageing: half of these
  # simulations are valid ones with ageing, so that the fits run.
  if (runif(1) < 0.5)
    call$args[c("steps", "alpha", "edges_per_step", "initial", "offset", "ageing")] <- list(
      pick(list(40, 120)), pick(list(0, 0.7, 1, 1.8)), pick(list(1, 3)), 2, 1,
      pick(list(function(a) exp(-a / 5), function(a) 1 / (a + 1), function(a) exp(-a / 50))))
  call$fit <- list(ageing = pick(list(TRUE, "age", "recency")),
                   age_bins = pick(list(30, 4, 1, 12)),
                   age_breaks = pick(list(NULL, NULL, NULL, 2, c(1, 3, 8))),
                   age_lambda = pick(list(0, 0, Inf, 2, "chosen")), windows = pick(list(2, 3)))
  call
}

simulate_args <- function(pick) {
  list(kind = "simulate",
       args = list(steps = pick(list(1, 3, 40, 0, 2.5, NA, -1, "5")),
                   alpha = pick(list(-2, 0, 0.7, 1, 1.8, 3, 400, -400, NA, Inf)),
                   edges_per_step = pick(list(1, 3, c(1, 2, 3), 0, 1.5, NA)),
                   initial = pick(list(2, 5, 1, 3.5, NA)),
                   offset = pick(list(1, 0.5, 10, 0, -1, NA)),
                   directed = pick(list(TRUE, FALSE, FALSE, NA)),
                   ageing = pick(list(NULL, NULL, function(a) exp(-a / 5), function(a) 1 / (a + 1),
                                      function(a) a, function(a) 1, 3)),
                   clock = pick(list("age", "recency", "when"))))
}

started <- Sys.time()
tortured <- 0L
for (i in seq_len(calls)) {
  a <- if (runif(1) < 0.85) edge_call() else simulate_call()
  saveRDS(a, replay_file, compress = FALSE)
  torture <- i %% torture_every == 0
  tortured <- tortured + torture
  finding <- judge(a, torture)
  if (!is.null(finding)) {
    cat(sprintf("FINDING at call %d: %s\ninput saved in %s; replay with\n  Rscript tools/fuzz-edges.R --replay %s\n",
                i, finding, replay_file, replay_file))
    quit(status = 1)
  }
}
elapsed <- as.numeric(Sys.time() - started, units = "secs")
cat(sprintf("fuzz-edges: %d calls (%d under gctorture), seed %d, no findings, %.0f s\n",
            calls, tortured, seed, elapsed))
