# alpha over time: the steps cut into windows, one estimate per window.
# Each window is event statistics of its own: its steps, from the class
# sizes at its first step, and its class totals, which the nodes' class
# changes give.  The log-likelihood is a sum over steps, so the windows'
# log-likelihoods at one alpha add up to the whole's, and the
# likelihood-ratio test of one alpha against one per window compares their
# maxima with the whole's.  The estimates come from the engine in one call
# (qn_window_fit()); window_data() builds a window's statistics as a
# "quorvel_data" of its own, for what is asked of one window (its profile
# interval, its attachment function).

# The windows' first steps (from 1): `windows` a number W (runs of about
# equal numbers of events, a step never split: each step joins the run in
# which its first event falls) or break times of the kind of d$times (a
# window starts at each break, the steps before the first break form one).
window_starts <- function(d, windows, call) {
  m <- d$step_events
  T <- length(m)
  if (length(windows) == 1 && !inherits(windows, c("Date", "POSIXt", "difftime", "AsIs"))) {
    if (!is_whole_number(windows) || windows > T)
      input_error(sprintf(paste("windows must be a whole number from 1 to the steps with events",
                                "(%d), or break times; not %s"), T,
                          paste(format(windows, trim = TRUE), collapse = " ")), call)
    before <- cumsum(m) - m
    group <- floor(before * windows / sum(m)) + 1
    starts <- which(!duplicated(group))
    if (length(starts) < windows)
      input_error(sprintf(paste("%d windows of about equal events cannot be cut from these",
                                "steps (one holds too many events): at most %d"),
                          windows, length(starts)), call)
    return(starts)
  }
  windows <- as_is_removed(windows)
  breaks <- breaks_like_time(windows, d$times, call, "windows")
  breaks <- tryCatch(step_times(breaks, call), quorvel_input_error = function(e)
    input_error("windows must be a whole number of at least 1, or break times of the kind of the times",
                call))
  if (anyNA(breaks) || is.unsorted(breaks, strictly = TRUE))
    input_error("the break times in windows must be increasing, without NA", call)
  group <- findInterval(step_times(d$times, call), breaks)
  empty <- setdiff(0:length(breaks), group)
  # The steps before the first break form a window only when there are any.
  if (!(0 %in% group)) empty <- setdiff(empty, 0)
  if (length(empty))
    input_error(sprintf("the window starting at %s holds no step with events",
                        format(if (empty[1] == 0) d$times[1] else windows[empty[1]])), call)
  which(!duplicated(group))
}

# The pieces of d the windows need (window_parts() of the engine), for
# windows starting at `starts`.
window_pieces <- function(d, starts, call) {
  check_window_data(d, call)
  engine_call(quorvelnet::qn_window_parts(engine_events(d, call), d$node_changes,
                                          d$node_classes, d$node_change_start,
                                          length(d$node_ids), d$degrees, starts - 1), call)
}

# Whether d can be cut into windows: one class per degree, and the nodes'
# class changes, which give the windows' class totals.
check_window_data <- function(d, call) {
  if (!is.null(d$binning$classes))
    input_error(paste("windows need one class per degree: make the data without classes =",
                      "(binned classes do not say how many events each move was)"), call)
  if (is.null(d$node_changes) || is.null(d$node_change_start))
    input_error(paste("d has no node data, which the windows' class totals come from: make it",
                      "again with attachment_data()"), call)
  check_node_checksum(d, call)
}

# estimate_alpha(d, windows = , offset = "estimate"): one offset k0 for all
# windows, estimated under each hypothesis of the test: with one alpha
# (estimate_offset()) and with one alpha per window (the maximum over k0 of
# the windows' summed log-likelihoods, by optimize() on ln(k0 + m), m the
# smallest degree, each point one windows fit at that offset).  The
# likelihood-ratio test of one alpha against one per window then has the
# offset free under both, on W - 1 degrees of freedom.
alpha_windows_offset <- function(d, windows, call) {
  null <- estimate_offset(d, call)
  sc <- offset_scale(d)
  at <- function(x) alpha_windows(d, windows, sc$k0(x), call)
  total <- function(x) sum(suppressWarnings(at(x))$windows$logLik)
  x0 <- if (null$offset + sc$m > 0) log(null$offset + sc$m) else sc$lower
  opt <- stats::optimize(total, c(max(sc$lower, x0 - 5), min(sc$upper, x0 + 5)),
                         maximum = TRUE, tol = 1e-8)
  # The end k0 = 0 is a point of the model where every degree is 1 or more.
  if (sc$m > 0) {
    at_zero <- total(sc$lower)
    if (at_zero > opt$objective) opt <- list(maximum = sc$lower, objective = at_zero)
  }
  out <- at(opt$maximum)
  W <- nrow(out$windows)
  lr <- max(0, 2 * (opt$objective - as.numeric(logLik(null))))
  out$overall <- null
  out$test <- list(statistic = lr, df = W - 1L,
                   p.value = if (W > 1) stats::pchisq(lr, W - 1L, lower.tail = FALSE)
                             else NA_real_)
  out$offset <- c(one_alpha = null$offset, per_window = sc$k0(opt$maximum))
  out$call <- call
  out
}

# The windows of d (`windows` as window_starts() takes it): each one's
# first and last step (from 1), the engine's pieces for them, and the table
# of their times, steps and events that both results start from.
cut_windows <- function(d, windows, call) cut_at(d, window_starts(d, windows, call), call)

cut_at <- function(d, starts, call) {
  ends <- c(starts[-1] - 1, length(d$step_events))
  list(starts = starts, ends = ends, pieces = window_pieces(d, starts, call),
       table = window_table(d, starts))
}

# The windows' times, steps and events, for windows starting at `starts`.
window_table <- function(d, starts) {
  ends <- c(starts[-1] - 1, length(d$step_events))
  total <- c(0, cumsum(d$step_events))
  data.frame(window = seq_along(starts), start = d$times[starts], end = d$times[ends],
             steps = ends - starts + 1, events = total[ends + 1] - total[starts])
}

# The positions of window w's entries in a list of entries with offsets
# per window (offsets[w] + 1 ... offsets[w + 1]).
window_entries <- function(offsets, w)
  seq.int(offsets[w] + 1, length.out = offsets[w + 1] - offsets[w])

# Window w's event statistics (of the windows `cut` of d): its steps,
# starting from the class sizes after its first step's changes, over the
# classes the window holds (those of its anchor and its changes), so that
# its cost is that of its own steps, not of every class of the data.
window_data <- function(d, cut, w) {
  pieces <- cut$pieces
  first <- cut$starts[w]
  last <- cut$ends[w]
  a <- window_entries(pieces$anchor_start, w)
  cs <- d$change_start
  rest <- if (last > first) d$changes[seq.int(cs[first + 1] + 1, length.out = cs[last + 1] - cs[first + 1])]
          else integer()
  K <- length(d$class_values)
  used <- which(tabulate(c(pieces$anchor_class[a], abs(rest)), K) > 0)
  number <- integer(K)
  number[used] <- seq_along(used)
  anchor <- rep.int(number[pieces$anchor_class[a]], pieces$anchor_count[a])
  changes <- c(anchor, sign(rest) * number[abs(rest)])
  storage.mode(changes) <- "integer"
  change_start <- c(0, length(anchor) + cs[(first + 1):(last + 1)] - cs[first + 1])
  z <- numeric(K)
  t <- window_entries(pieces$total_start, w)
  z[pieces$total_class[t]] <- pieces$total_count[t]
  structure(list(class_totals = z[used],
                 step_events = d$step_events[first:last],
                 class_values = d$class_values[used], degrees = d$degrees[used],
                 times = d$times[first:last], offset = d$offset, directed = d$directed,
                 edges = NA_real_, dropped = d$dropped, changes = changes,
                 change_start = change_start, binning = d$binning,
                 checksum = quorvelnet::qn_checksum(changes, change_start,
                                                    d$step_events[first:last], z[used])),
            class = "quorvel_data")
}

# estimate_alpha(d, windows = ): the fit of all steps and one estimate per
# window, at the offset given (NULL: the data's), in one engine call
# (qn_window_fit(): one preparation of the changes, each window a run of
# whole blocks of it).  A window's profile interval is asked of its own
# event statistics (window_data()) when wanted.
alpha_windows <- function(d, windows, offset, call) {
  d <- data_at_offset(d, offset, call)
  starts <- window_starts(d, windows, call)
  check_window_data(d, call)
  ev <- engine_events(d, call)
  check_has_events(d, call)
  r <- engine_call(quorvelnet::qn_window_fit(ev, d$node_changes, d$node_classes,
                                             d$node_change_start, length(d$node_ids), d$degrees,
                                             starts - 1), call)
  overall <- engine_fit(d, r$overall, call)
  e <- r$windows
  warn_windows(e, call)
  W <- length(starts)
  variance <- 1 / e$information
  se <- variance_root(variance)
  z <- stats::qnorm(0.975)
  table <- cbind(window_table(d, starts), estimate = e$alpha, variance = variance,
                 std.error = se, conf.low = e$alpha - z * se, conf.high = e$alpha + z * se,
                 logLik = e$loglik)
  lr <- 2 * (sum(e$loglik) - r$overall$loglik)
  structure(list(windows = table, overall = overall,
                 test = list(statistic = max(lr, 0), df = W - 1L,
                             p.value = if (W > 1) stats::pchisq(max(lr, 0), W - 1L,
                                                               lower.tail = FALSE)
                                       else NA_real_),
                 starts = starts, call = call),
            class = "quorvel_alpha_windows")
}

# The warnings of a fit (engine_fit(), new_fit()) for each window they
# concern, naming it.
warn_windows <- function(e, call) {
  for (w in seq_along(e$alpha)) {
    about <- function(what) warn_fit(sprintf("window %d: %s", w, what), call)
    if (!e$converged[w] && !is.na(e$alpha[w]))
      about(sprintf("the Newton iteration did not converge in %d passes", e$passes[w]))
    if (isTRUE(abs(e$alpha[w]) >= e$bound[w] - 1e-8))
      about(sprintf("the maximum may lie outside [-%g, %g]", e$bound[w], e$bound[w]))
    if (e$max_classes[w] < 2)
      about("alpha is not identifiable from this window: no step holds members of two classes")
    else if (!is.finite(e$information[w]) || e$information[w] <= 0)
      about("the observed information is not positive and finite, so the variance is not usable")
  }
}
