# Steps and classes binned on purpose, for attachment_data(steps = ,
# classes = ).  Both are approximations of the model, documented there.

# The step of each edge when the times are binned: tn are the edges' times
# as numbers.  Returns the group number of each edge (increasing with time)
# and the index of the first edge of each group, for the group's time; NULL
# when steps is NULL.
step_groups <- function(steps, tn, time, call) {
  if (is.null(steps)) return(NULL)
  u <- sort(unique(tn))
  idx <- match(tn, u)
  if (length(steps) == 1 && !inherits(steps, c("Date", "POSIXt", "difftime", "AsIs"))) {
    if (!is_whole_number(steps))
      input_error(sprintf("steps must be a whole number of at least 1, or break times; not %s",
                          paste(format(steps, trim = TRUE), collapse = " ")), call)
    # Each distinct time joins the group in which its first edge falls when
    # the edges, in time order, are cut into `steps` equal runs.
    count <- tabulate(idx, length(u))
    before <- cumsum(count) - count
    group <- floor(before * steps / length(tn)) + 1
    how <- list(kind = "count", steps = steps)
  } else {
    steps <- breaks_like_time(as_is_removed(steps), time, call)
    breaks <- tryCatch(step_times(steps, call), quorvel_input_error = function(e)
      input_error("steps must be a whole number of at least 1, or break times of the kind of time",
                  call))
    if (anyNA(breaks) || length(breaks) < 1 || is.unsorted(breaks, strictly = TRUE))
      input_error("the break times in steps must be increasing, without NA", call)
    # A new step starts at each break.
    group <- findInterval(u, breaks) + 1
    how <- list(kind = "breaks", breaks = steps)
  }
  how$times <- length(u)
  first_time <- match(unique(group), group)
  list(edge_group = group[idx], group_first_edge = match(u[first_time], tn),
       group_of_first = group[first_time], how = how)
}

# Break times in the class and units of `time`, so that they compare as
# times: difftimes in the units of time, Date breaks against date-times at
# midnight in the time zone of time; breaks of another kind are refused
# (their numbers would mean something else: days against seconds, say).
breaks_like_time <- function(breaks, time, call, what = "steps") {
  kind <- function(x) {
    if (inherits(x, "Date")) "Date"
    else if (inherits(x, "POSIXt")) "POSIXct"
    else if (inherits(x, "difftime")) "difftime"
    else if (is.numeric(x) && !is.object(x)) "numeric"
    else if (is.character(x) || is.factor(x) || is.logical(x)) "other"
    else class(x)[1]
  }
  kt <- kind(time)
  kb <- kind(breaks)
  if (kb == "other" || kb == kt && kb != "difftime") return(breaks)
  if (kb == "difftime" && kt == "difftime")
    return(as.difftime(as.numeric(breaks, units = units(time)), units = units(time)))
  if (kb == "Date" && kt == "POSIXct") {
    tz <- attr(as.POSIXct(time), "tzone")
    return(as.POSIXct(format(breaks), tz = if (is.null(tz)) "" else tz[1]))
  }
  times <- if (what == "steps") "time" else "the times"
  input_error(sprintf(paste("the break times in %s (%s) cannot be compared with %s",
                            "(%s): give break times of the class of %s"),
                      what, class(breaks)[1], times, class(time)[1], times), call)
}

# A single number is a count of steps or windows; wrapped in I() it is one
# break time, and I() is taken off for the comparisons with the times.
as_is_removed <- function(x) {
  if (inherits(x, "AsIs")) class(x) <- setdiff(class(x), "AsIs")
  x
}

# Class numbers of `bins` logarithmic bins of the class values (increasing),
# as a map from class to bin (1 ... number of non-empty bins).
class_bins <- function(bins, values) {
  lv <- log(values)
  span <- lv[length(lv)] - lv[1]
  bin <- if (span > 0) pmin(bins, floor(bins * (lv - lv[1]) / span) + 1) else rep(1, length(lv))
  match(bin, unique(bin))
}

# The event statistics with their classes pooled by the bin map: a change
# +-j becomes +-bin(j); a member moving between two classes of one bin gives
# a -b and a +b in the same step, which cancel in every running sum.  A bin
# gets the geometric mean of its smallest and largest class value: the
# centre, on the log scale on which the bins are equal, of the values it
# holds.
pool_classes <- function(r, values, bin) {
  lo <- as.vector(tapply(values, bin, min))
  hi <- as.vector(tapply(values, bin, max))
  pooled <- bin[abs(r$changes)]
  out <- r$changes < 0
  pooled[out] <- -pooled[out]
  r$changes <- pooled
  r$class_totals <- as.vector(tapply(r$class_totals, bin, sum))
  r$fit_totals <- as.vector(tapply(r$fit_totals, bin, sum))
  r$bin_degrees <- cbind(as.vector(tapply(r$degrees, bin, min)),
                         as.vector(tapply(r$degrees, bin, max)))
  # sqrt(lo) sqrt(hi) where lo hi would underflow or overflow (tiny or huge
  # offsets).
  both <- lo * hi
  r$bin_values <- ifelse(both > 0 & is.finite(both), sqrt(both), sqrt(lo) * sqrt(hi))
  r
}
