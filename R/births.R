# The nodes' births: the time each was first seen, or the time given for it
# by attachment_data(births = ), on the numeric scale of the edges' times
# (days for dates, seconds for date-times, the numbers themselves).

# births: NULL, a data frame of id and time, or times named by node id.
# first_seen: the nodes' first-appearance times, numeric; time: the edges'
# times as given (their kind decides the births' kind).
node_births <- function(births, node_ids, first_seen, time, call) {
  if (is.null(births)) return(first_seen)
  shape <- paste("births must be a data frame of node ids and times (columns id and time),",
                 "or times named by node id")
  if (is.data.frame(births)) {
    if (!all(c("id", "time") %in% names(births))) input_error(shape, call)
    ids <- births$id
    when <- births$time
  } else {
    if (is.null(names(births)) || is.list(births)) input_error(shape, call)
    ids <- names(births)
    when <- births
  }
  if (is.factor(ids)) ids <- as.character(ids)
  kind <- function(x) if (inherits(x, "Date")) "dates" else
    if (inherits(x, c("POSIXct", "POSIXlt"))) "date-times" else
    if (inherits(x, "difftime")) "durations" else if (is.numeric(x) && !is.object(x)) "numbers"
    else "other"
  if (kind(when) != kind(time))
    input_error(sprintf("births must be times of the kind the edges' times are (%s), not %s",
                        kind(time), if (kind(when) == "other") describe_type(when) else kind(when)),
                call)
  when <- step_times(when, call)
  if (anyNA(ids) || anyNA(when) || any(!is.finite(when)))
    input_error("births must not hold NA or infinite ids or times", call)
  key <- function(x) if (is.character(node_ids) || is.character(x)) as.character(x) else x
  at <- match(key(ids), key(node_ids))
  if (anyNA(at))
    input_error(sprintf("births names %d id%s that %s not a node of the edges, for example %s",
                        sum(is.na(at)), if (sum(is.na(at)) == 1) "" else "s",
                        if (sum(is.na(at)) == 1) "is" else "are",
                        format(ids[which(is.na(at))[1]])), call)
  if (anyDuplicated(at))
    input_error(sprintf("births gives node %s more than one birth",
                        format(ids[anyDuplicated(at)])), call)
  late <- which(when > first_seen[at])
  if (length(late))
    input_error(sprintf(paste("births must not be later than a node's first edge: node %s is",
                              "born at %s and first seen at %s"),
                        format(ids[late[1]]), format(as_time_kind(when[late[1]], time)),
                        format(as_time_kind(first_seen[at[late[1]]], time))), call)
  out <- first_seen
  out[at] <- when
  out
}

# A time on the numeric scale back in the kind of `time`, for messages.
as_time_kind <- function(x, time) {
  if (inherits(time, "Date")) return(structure(x, class = "Date"))
  if (inherits(time, c("POSIXct", "POSIXlt")))
    return(as.POSIXct(x, origin = "1970-01-01",
                      tz = if (is.null(attr(time, "tzone"))) "" else attr(time, "tzone")[1]))
  x
}
