#' Sufficient statistics of a growing network
#'
#' @description
#' Computes, from the timestamped edge list of a growing network, the event
#' statistics from which \code{\link{estimate_alpha}} estimates the
#' attachment exponent, with nodes classed by in-degree. The work is done by
#' the compiled network engine, in memory proportional to the number of
#' edges; \code{as.matrix()} gives the steps-by-classes matrix of class sizes.
#'
#' @param from,to node identifiers, one element per edge: both numbers or
#'   both strings (a factor counts as its labels); the edge goes from
#'   \code{from} to \code{to}, and \code{to} is the node the event selected.
#'   Alternatively \code{from} is a table of edges: a data frame (or a matrix
#'   with named columns) with columns \code{from}, \code{to} and \code{time},
#'   or an \pkg{igraph} graph; then \code{from}, \code{to} and
#'   \code{time}, when given, are the names of the columns to use, as in
#'   \code{attachment_data(edges, from = "src", to = "dst", time = "ts")}.
#' @param time the time of each edge (for a graph: the name of the edge
#'   attribute that holds them, by default \code{"time"}): numbers, \code{Date}, \code{POSIXct},
#'   \code{POSIXlt} or \code{difftime}. Edges with the same time belong to
#'   the same step. Strings, factors and logical values are refused, since
#'   they would not order as times do; convert them with
#'   \code{as.numeric()}, \code{as.Date()} or \code{as.POSIXct()}.
#' @param ... for \code{attachment_data()}: the edge table, when
#'   \code{from}, \code{to} and \code{time} all name its columns; nothing
#'   else (the arguments after it are given by name, and a name it does not
#'   have is an error that says so). For the methods: unused.
#' @param offset a positive number added to the in-degree to give the class
#'   value, so that nodes of in-degree 0 have a positive value. When it is
#'   not given, the \code{"offset"} attribute of the edges (which
#'   \code{\link{simulate_attachment}} sets on its result and its \code{to}
#'   column) is used, else 1.
#' @param steps \code{NULL} (one step per distinct time), a number of steps
#'   (consecutive times grouped into at most this many steps of about equal
#'   numbers of edges), or a vector of increasing break times of the kind of
#'   \code{time} (a new step starts at each break). See Binning. A single
#'   number is always a count: one break time on numeric times is given as
#'   \code{I(750)}.
#' @param classes \code{NULL} (one class per in-degree) or a number of
#'   logarithmically spaced in-degree bins. See Binning.
#' @param directed \code{TRUE} (each edge is received by \code{to}),
#'   \code{FALSE} (undirected: both ends receive it; see Undirected
#'   networks), or \code{NULL}, the reading the edges carry: an
#'   \pkg{igraph} graph's, that of a network from
#'   \code{\link{simulate_attachment}}, else directed.
#' @param repeats \code{"all"} (every edge) or \code{"first"} (only the
#'   first edge of each pair of nodes, ordered, or unordered when
#'   undirected). See First contacts.
#' @param births \code{NULL} (each node is born when it is first seen), or
#'   the nodes' birth times, of the kind of \code{time}: a data frame with
#'   columns \code{id} and \code{time}, or times named by node id
#'   (publication dates, account creation). Nodes it leaves out are born
#'   when first seen. A birth may not be later than the node's first edge.
#'   Births set the age clock of \code{estimate_alpha(d, ageing = )}.
#' @param x a \code{"quorvel_data"} object.
#'
#' @details
#' The steps are the distinct times in increasing order (unless
#' \code{steps} bins them). A node exists from
#' the step after the one in which it first appears, as either end of an edge.
#' At each step, every edge to a node that exists is an event of the model:
#' it selected that node, of the class of its in-degree at the start of the
#' step. All the events of a step see the in-degrees at its start; they are
#' updated after the step.
#'
#' The choices for edges that do not fit the model:
#' \itemize{
#' \item Self-loops (\code{from == to}) are removed before anything else: they
#' are not events and do not count towards an in-degree.
#' \item An edge to a node that does not yet exist (one first seen in the same
#' step, such as a new node's first edge, or the initial edges of a
#' network) is not an event, but the edge is received: it counts towards
#' the node's in-degree from the next step on.
#' \item Steps without events, and classes without members in the remaining
#' steps, are left out: they add nothing to the likelihood, its score or
#' its information.
#' }
#' The classes are the distinct in-degrees held by existing nodes at the start
#' of the steps kept, in increasing order; the class value is in-degree +
#' \code{offset}.
#'
#' @section Edge tables and graphs:
#' A data frame of edges is read by its columns \code{from}, \code{to} and
#' \code{time}, or by the columns named in \code{from}, \code{to} and
#' \code{time}; its \code{"offset"} attribute is used when \code{offset} is
#' not given. Times of class \code{Date} or \code{POSIXct} keep their class
#' in the result's \code{times} and in its printed form.
#'
#' An \pkg{igraph} graph (the package is suggested, not required) is read
#' as its edge list, each edge going from the citing node (the edge's first
#' end, the one that made it) to the cited node (the one that received it),
#' with the times of the edge attribute named by \code{time}. The ids are
#' the vertex names when the graph has them, else the vertex numbers. An
#' undirected graph is read as undirected (see Undirected networks);
#' \code{directed = TRUE} is refused for it, since its edges do not say
#' which end received them.
#'
#' @section Undirected networks:
#' In a co-authorship or contact network an edge has no direction, and
#' \code{directed = FALSE} reads it so:
#' \itemize{
#' \item a node's class is its degree (edges at either end) at the start of
#' the step, and the class value is degree + \code{offset};
#' \item an edge \{u, v\} of step t is one event for each end that existed
#' before step t: an edge between two old nodes is two events, one to each
#' end, and an end first seen at step t is not an event (an edge neither of
#' whose ends existed is counted in \code{dropped["unseen_targets"]});
#' \item self-loops are never events, and are counted in \code{dropped};
#' \item a node that received c edges in a step moves c classes up after
#' the step, and the ends that were new join the class of their degree then.
#' }
#' For example, the triangle grown edge by edge, \{1, 2\} at time 1, \{3, 1\}
#' at time 2 and \{3, 2\} at time 3: at step 2 node 1 (degree 1) receives one
#' event and node 3 appears; at step 3 nodes 1 and 3 have degrees 2 and 1,
#' and the edge to node 2 (degree 1) is an event for node 2 and one for node
#' 3. The result is an ordinary \code{"quorvel_data"} object whose
#' \code{directed} is \code{FALSE}; its \code{degrees} and
#' \code{node_in_degree} hold degrees, and every function reads it as it
#' reads directed data.
#'
#' @section First contacts:
#' In message, e-mail and contact networks most edges repeat a pair that
#' has met before. With \code{repeats = "all"} every edge is an event, and
#' the model is one of activity: a renewed message to an old contact is a
#' choice of that contact like any other. With \code{repeats = "first"}
#' only the first edge of each pair (the earliest in time; at one time, the
#' first given) is kept, and the model is one of new ties: which node a
#' node links to when it links to someone new. The two can differ by many
#' standard errors, and they answer different questions. The later edges
#' of a pair are left out before anything else (they count towards no
#' degree either) and are counted in \code{dropped["repeats"]}; the pair is
#' ordered (from, to), or unordered when \code{directed = FALSE}.
#' Self-loops are removed as always.
#'
#' @section Binning:
#' Binning is an approximation of the model, to be chosen on purpose: when
#' the times are snapshots (years, days) rather than the order of the
#' events, or when the high in-degrees are too rare to be estimated one by
#' one (see \code{\link{attachment_function}}).
#'
#' With \code{steps}, the edges of a binned step are read as one step: all
#' its events see the in-degrees at its start, and a node first seen in it
#' exists from the next binned step on. A number of steps cuts the edges, in
#' time order, into that many runs of equal length, and each distinct time
#' goes to the run in which its first edge falls (a time is never split, so
#' there may be fewer steps). Break times start a new step at each break:
#' the edges at times in \code{[breaks[i], breaks[i + 1])} form one step, and
#' those before the first break another. The time of a binned step is its
#' earliest edge's.
#'
#' With \code{classes = B}, the class values (in-degree + \code{offset}) of
#' the classes held are cut into \code{B} intervals of equal width on the log
#' scale, from the smallest value to the largest; the classes in one interval
#' are pooled, and intervals that hold no class are left out, so there may be
#' fewer than \code{B} classes (the first bins, narrower than one in-degree,
#' hold one in-degree each or none). A bin's class value is the geometric
#' mean of its smallest and largest class value: the centre, on the log
#' scale of the bins, of the values it holds, where the power law
#' \eqn{k^\alpha}{k^alpha} takes the geometric mean of its values at the two ends for
#' every \eqn{\alpha}{alpha}. The model then treats the members of a bin as equally
#' attractive, which \code{\link{estimate_alpha}} approximates by the power
#' law at the bin's value. \code{degrees} holds the smallest in-degree of
#' each bin, and \code{binning$classes$upper} the largest.
#'
#' The print method says how the data were binned.
#'
#' @section Computation:
#' Between two steps only the nodes that received edges, and the nodes that
#' appeared, change class, so the class sizes are stored as their changes:
#' row t of the class-size matrix is row t - 1 plus the changes of step t.
#' The cost is one pass over the edges in time order (after sorting them by
#' time, if they are not in order already) and 4 bytes per change (at most
#' two per received edge and one per node), whatever the numbers of steps
#' and classes. Whole-number ids in a range not much wider than the number
#' of edges are used directly; other ids go through a hash table.
#'
#' @return
#' An object of class \code{"quorvel_data"}: a list of ordinary vectors (it
#' can be saved with \code{saveRDS()}) with \code{class_totals} (\eqn{Z_j}),
#' \code{step_events} (\eqn{m_t}) and \code{class_values} (\eqn{k_j}),
#' \code{degrees} (the in-degree of each class), \code{times} (the time of
#' each step kept, of the class of \code{time}), \code{offset},
#' \code{directed} (how the edges were read), \code{edges}
#' (the number of edges given), \code{dropped} (the numbers of self-loops and
#' of edges to nodes not seen before their step, and with \code{repeats =
#' "first"} of the repeated edges left out), and the class sizes as
#' \code{changes} (signed class numbers: \code{+j} adds a member to class
#' j, \code{-j} removes one) with \code{change_start} (the changes of step
#' t are at positions \code{change_start[t] + 1} to
#' \code{change_start[t + 1]}), and \code{binning} (how the steps and the
#' classes were binned; \code{NULL} elements when they were not), and
#' \code{holdout}, the split that \code{\link{attachment_function}} scores
#' held-out events on: \code{steps}, the number of steps (from the first)
#' that hold the first 75\% of the events (the first step whose events
#' take them to 75\% or beyond, and at most all steps but the last), and
#' \code{class_totals}, the class totals of those steps' events, and
#' \code{node_events}, each node's events in them.
#'
#' The nodes, numbered 1, 2, ... in order of first appearance (steps in
#' time order, a step's edges in the order given, an edge's source before
#' its target; a node seen only in self-loops is not a node):
#' \code{node_ids}, their ids as given (numbers, or strings for strings and
#' factors), \code{node_events} and \code{node_in_degree} (the events each
#' received and its in-degree after the last edge), and each node's class
#' over time as \code{node_changes} and \code{node_classes} with
#' \code{node_change_start}: before the events of step t, node
#' \code{node_changes[i]} enters class \code{node_classes[i]}, for
#' \code{i} from \code{node_change_start[t] + 1} to
#' \code{node_change_start[t + 1]}. A node's first entry is the class it
#' joins, it has at most one entry per step, and it stays in its class until
#' its next entry. These take about 8 bytes per edge and 16 per node.
#' \code{node_births} holds each node's birth on the numeric scale of the
#' times (days for dates, seconds for date-times; 8 bytes per node).
#'
#' \code{checksum} and \code{node_checksum} bind the event statistics and
#' the node fields (with the degrees and the held-out split) to what was
#' read: every estimator refuses an object whose fields were edited since
#' (counts moved between steps, a class number changed) with an error that
#' says so. Make the data again instead of editing it.
#'
#' \code{as.matrix()} returns the class-size matrix \eqn{n_{tj}}{n_tj}, one row per
#' step and one column per class, as \code{estimate_alpha}'s
#' \code{class_sizes} takes it. It refuses, with an error of class
#' \code{"quorvel_memory_error"} that gives the size in GB, a matrix larger
#' than the memory available.
#'
#' @section Errors:
#' Vectors of different lengths, \code{NA} in any of them, ids of different
#' kinds (numbers against strings), times that are not numbers, dates or
#' date-times, an offset that is not a single positive number, a number of
#' steps or classes that is not a whole number of at least 1, and break
#' times that are not increasing raise an error of class
#' \code{"quorvel_input_error"} that names the argument. An edge list whose working
#' memory exceeds what the system has raises an error of class
#' \code{"quorvel_memory_error"} that says how much it needed.
#'
#' @seealso \code{\link{estimate_alpha}}, \code{\link{simulate_attachment}}
#'
#' @examples
#' # Node 1 and 2 start the network; 3 and 4 arrive and link to existing nodes.
#' edges <- data.frame(from = c(2, 3, 3, 4, 4), to = c(1, 1, 2, 1, 3),
#'                     time = c(0, 1, 1, 2, 2))
#' d <- attachment_data(edges)
#' # The same from vectors, and from columns of other names.
#' d <- with(edges, attachment_data(from, to, time))
#' renamed <- data.frame(src = edges$from, dst = edges$to, ts = edges$time)
#' d <- attachment_data(renamed, from = "src", to = "dst", time = "ts")
#' as.matrix(d)
#' d$class_totals
#'
#' # A larger simulated network.
#' d <- attachment_data(growing_network)
#' d
#'
#' # A directed igraph graph with the times on its edges.
#' if (requireNamespace("igraph", quietly = TRUE)) {
#'   g <- igraph::graph_from_data_frame(edges)
#'   attachment_data(g, time = "time")
#' }
#'
#' # An undirected network: the triangle grown edge by edge.
#' tri <- attachment_data(c(1, 3, 3), c(2, 1, 2), 1:3, directed = FALSE)
#' tri
#' as.matrix(tri)
#'
#' # The same network in 100 steps and 15 logarithmic in-degree bins.
#' with(growing_network, attachment_data(from, to, time, steps = 100, classes = 15))
#' @keywords manip

#' @export
attachment_data <- function(from, to, time, ..., offset, steps = NULL, classes = NULL,
                            directed = NULL, repeats = c("all", "first"), births = NULL) {
  call <- match.call()
  if (!is.character(repeats) || !length(repeats) || anyNA(repeats) ||
      !all(repeats %in% c("all", "first")))
    input_error(sprintf("repeats must be \"all\" or \"first\", not %s",
                        paste(format(repeats, trim = TRUE), collapse = " ")), call)
  repeats <- repeats[1]
  given <- list()
  if (!missing(from)) given$from <- from
  if (!missing(to)) given$to <- to
  if (!missing(time)) given$time <- time
  if (!missing(offset)) given["offset"] <- list(offset)
  edges <- read_edges(given, list(...), call)
  from <- edges$from
  to <- edges$to
  time <- edges$time
  offset <- edges$offset
  directed <- edge_direction(directed, edges$directed, call)
  # The offset a simulated network was drawn with travels with its edges.
  if (is.null(offset))
    offset <- if (!is.null(attr(to, "offset"))) attr(to, "offset") else 1
  if (length(to) != length(from) || length(time) != length(from))
    input_error(sprintf("from, to and time must have the same length (%d, %d and %d)",
                        length(from), length(to), length(time)), call)
  if (engine_call(any_na(from) || any_na(to) || any_na(time), call))
    input_error("from, to and time must not contain NA", call)
  if (!is.numeric(offset) || length(offset) != 1 || !is.finite(offset) ||
      offset <= 0)
    input_error("offset must be a single positive number", call)
  # In-degree + offset keeps in-degrees apart only while the offset leaves
  # whole numbers their own doubles (below 2^53 with the in-degrees).
  if (offset >= 2^52)
    input_error(sprintf(paste("offset must be below 2^52 (4.5e15), so that in-degree + offset",
                              "tells the in-degrees apart; not %s"), format(offset)), call)
  ids_from <- node_ids(from, "from", call)
  ids_to <- node_ids(to, "to", call)
  if (is.character(ids_from) != is.character(ids_to))
    input_error(sprintf(paste("from and to must be node ids of the same kind, both numbers or",
                              "both strings (from holds %s, to holds %s)"),
                        id_kind(ids_from), id_kind(ids_to)), call)

  tn <- step_times(time, call)
  groups <- step_groups(steps, tn, time, call)
  if (!is.null(classes) && !is_whole_number(classes))
    input_error(sprintf("classes must be a whole number of at least 1, not %s",
                        paste(format(classes, trim = TRUE), collapse = " ")), call)
  # Seconds of work from 5e7 edges on: said while it runs.
  if (length(ids_from) >= 5e7 && progress_shown(call))
    cli::cli_progress_step(sprintf("Reading %s edges", format(length(ids_from), big.mark = ",")))
  r <- engine_call(quorvelnet::qn_ingest(ids_from, ids_to,
                                         if (is.null(groups)) tn else groups$edge_group,
                                         directed, repeats == "first"),
                   call)
  step_edge <- r$step_edge
  if (!is.null(groups))
    step_edge <- groups$group_first_edge[match(groups$edge_group[step_edge],
                                               groups$group_of_first)]
  values <- r$degrees + offset
  binning <- list(steps = if (!is.null(groups)) groups$how, classes = NULL)
  if (!is.null(classes) && length(values)) {
    bin_of <- class_bins(classes, values)
    r <- pool_classes(r, values, bin_of)
    values <- r$bin_values
    r$degrees <- r$bin_degrees[, 1]
    binning$classes <- list(bins = classes, upper = r$bin_degrees[, 2])
  }
  # The split of the held-out comparisons (attachment_function(lambda =
  # NULL)): the steps holding the first 75 % of the events, and their class
  # totals.
  holdout <- list(steps = r$fit_steps, class_totals = r$fit_totals,
                  node_events = r$nodes$fit_events)
  nodes <- r$nodes
  # Each node's id from where it first appears (the engine gathers numbers).
  node_ids <- r$node_ids
  if (is.null(node_ids)) {
    first <- nodes$first
    source <- which(first < 0)
    node_ids <- ids_to[abs(first)]
    node_ids[source] <- ids_from[-first[source]]
  }
  if (!is.null(binning$classes)) nodes$classes <- bin_of[nodes$classes]
  births <- node_births(births, node_ids, tn[abs(nodes$first)], time, call)
  d <- structure(
    list(class_totals = r$class_totals,
         step_events = r$step_events,
         class_values = values,
         degrees = r$degrees,
         times = time[step_edge],
         offset = offset,
         directed = directed,
         edges = length(from),
         dropped = c(self_loops = as_count(r$self_loops),
                     unseen_targets = as_count(r$unseen_targets),
                     if (repeats == "first") c(repeats = as_count(r$repeats))),
         changes = r$changes,
         change_start = r$change_start,
         binning = binning,
         holdout = holdout,
         # Checked by every engine call: a change flipped on disk or by
         # hand, or events moved between steps, that keep the statistics
         # readable are still refused.
         checksum = quorvelnet::qn_checksum(r$changes, r$change_start, r$step_events,
                                            r$class_totals),
         # The nodes, in order of first appearance: their ids, events and
         # final in-degrees, and their class changes (before the events of
         # step s, node node_changes[i] enters class node_classes[i], for i
         # in node_change_start[s] + 1 ... node_change_start[s + 1]).
         node_ids = node_ids,
         node_events = nodes$events,
         node_in_degree = nodes$in_degree,
         node_changes = nodes$changes,
         node_classes = nodes$classes,
         node_change_start = nodes$change_start,
         node_births = births),
    class = "quorvel_data")
  d$node_checksum <- node_checksum(d)
  d
}

# The checksum of the fields besides the event statistics that estimators
# read: the nodes' counts and class changes (fitness, windows), the degrees
# (the offset's fit) and the held-out split.
node_checksum <- function(d)
  quorvelnet::qn_fields_checksum(list(d$node_events, d$node_in_degree, d$node_changes,
                                      d$node_classes, d$node_change_start, d$degrees,
                                      d$holdout$steps, d$holdout$class_totals,
                                      d$holdout$node_events, d$node_births))

# Refuses d when those fields no longer match the checksum made with them
# (an object without one, built by hand, is read as it is).
check_node_checksum <- function(d, call) {
  if (!is.null(d$node_checksum) && !identical(d$node_checksum, node_checksum(d)))
    input_error(paste("the node data do not match the checksum recorded with them: the object",
                      "was edited or damaged; make it again with attachment_data()"), call)
}

# anyNA() by all threads for the edge list's long vectors (at 1e8 edges
# R's own took a quarter of a second); anything else (a class that may
# have its own anyNA() method, a list), as R reads it.
any_na <- function(x) {
  plain <- !is.object(x) || inherits(x, c("factor", "Date", "POSIXct", "difftime"))
  if (plain && typeof(x) %in% c("logical", "integer", "double", "character"))
    quorvelnet::qn_any_na(x)
  else anyNA(x)
}

# Node ids as the engine takes them: numbers as they are, strings in UTF-8
# (so that equal strings are the same cached string), factors as their
# labels.
node_ids <- function(x, name, call) {
  if (is.factor(x)) x <- as.character(x)
  if (is.character(x)) {
    empty <- sum(!nzchar(x))
    if (empty)
      input_error(sprintf("%s must not contain empty strings, which are missing ids (%d of them)",
                          name, empty), call)
    return(enc2utf8(as.vector(x)))
  }
  # Only names would follow the ids into node_ids; other attributes (a
  # simulated network's offset) are dropped by the engine's reading, and
  # as.vector() would copy the whole column for them.
  if (is.numeric(x) && !is.object(x)) return(if (is.null(names(x))) x else unname(x))
  input_error(sprintf("%s must hold node ids: numbers, strings or a factor, not %s",
                      name, describe_type(x)), call)
}

id_kind <- function(x) if (is.character(x)) "strings" else "numbers"

# The reading asked for (TRUE, FALSE, or NULL for the one the edges carry:
# an igraph graph's, a simulated network's "directed" attribute, else
# directed).  Edges that are undirected cannot be read as directed: they do
# not say which end received them.
edge_direction <- function(directed, carried, call) {
  if (!is.null(directed) && !(is.logical(directed) && length(directed) == 1 && !is.na(directed)))
    input_error(sprintf("directed must be TRUE, FALSE or NULL (the edges' own), not %s",
                        paste(format(directed, trim = TRUE), collapse = " ")), call)
  if (isTRUE(directed) && isFALSE(carried))
    input_error(paste("directed = TRUE reads each edge as received by its second end, but these",
                      "edges are undirected and do not say which end received them; use",
                      "directed = FALSE"), call)
  if (is.null(directed)) !isFALSE(carried) else directed
}

# Whether d holds undirected edges (objects made before the field existed
# are directed).
is_undirected <- function(d) isFALSE(d$directed)

describe_type <- function(x) {
  if (is.object(x)) paste0("an object of class \"", class(x)[1], "\"") else typeof(x)
}

# Times as numbers that order as the times do.  Strings and factors would
# order as text ("10" before "2"), so they are refused rather than guessed.
step_times <- function(time, call) {
  convert <- "convert it with as.numeric(), as.Date() or as.POSIXct()"
  if (is.character(time) || is.factor(time) || is.logical(time))
    input_error(sprintf("time must be numbers, dates or date-times, not %s: %s",
                        if (is.factor(time)) "a factor" else typeof(time), convert), call)
  if (inherits(time, "POSIXlt")) time <- as.POSIXct(time)
  if (inherits(time, c("Date", "POSIXct", "difftime")) || (is.numeric(time) && !is.object(time)))
    return(as.vector(unclass(time)))
  input_error(sprintf("time must be numbers, dates or date-times, not %s: %s",
                      describe_type(time), convert), call)
}

# "1 edge", "2 edges".
count_edges <- function(n) counted(n, "edge")

# "1 step", "2 steps": a count and its noun.
counted <- function(n, one, many = paste0(one, "s")) {
  # Whole counts in digits: 1e+07 events reads as a measurement.
  paste(format(n, scientific = FALSE), if (n == 1) one else many)
}

as_count <- function(x) if (x <= .Machine$integer.max) as.integer(x) else x

#' @rdname attachment_data
#' @export
as.matrix.quorvel_data <- function(x, ...) {
  if (!is.null(x$class_sizes)) return(x$class_sizes)
  call <- sys.call()
  engine_call(quorvelnet::qn_expand(engine_events(x, call)), call)
}

# The event statistics of a compact "quorvel_data", as the engine reads them,
# after the checks every route makes (an object edited by hand or damaged
# on disk is refused here, not read into a number without meaning): the
# engine's checks of the counts and class values (O(steps + classes)), and
# in-degree classes whose values are the in-degrees plus the offset.
engine_events <- function(d, call = sys.call(-1)) {
  ev <- d[intersect(c("changes", "change_start", "step_events", "class_values", "class_totals",
                      "checksum"), names(d))]
  engine_call(quorvelnet::qn_check_values(ev$step_events, ev$class_totals, ev$class_values,
                                          whole = TRUE), call, about = "")
  if (is.null(d$binning$classes) && is.numeric(d$degrees) && is.numeric(d$offset) &&
      length(d$offset) == 1) {
    bad <- if (length(d$degrees) != length(ev$class_values)) 0L
           else if (is.double(d$degrees) && is.double(ev$class_values))
             quorvelnet::qn_first_mismatch(ev$class_values, d$degrees, as.double(d$offset))
           else which(ev$class_values != d$degrees + d$offset)[1]
    if (!is.na(bad))
      input_error(if (bad == 0L)
                    "class_values and degrees must have one element per class"
                  else sprintf(paste("class_values must be the in-degrees plus the offset",
                                     "(class %d is %s, in-degree %s + %s)"),
                               bad, format(ev$class_values[bad], digits = 15),
                               format(d$degrees[bad], digits = 15), format(d$offset, digits = 15)),
                  call)
  }
  ev
}

is_event_data <- function(x) {
  inherits(x, "quorvel_data") && is.null(x$class_sizes) && !is.null(x$changes)
}

# Evaluates an engine call, turning its memory errors into the package's,
# and its refusals of event statistics (a "quorvel_data" altered by hand)
# and of the session's thread setting into input errors.
engine_call <- function(expr, call, about = "the data are not valid event statistics: ") {
  tryCatch(expr,
    `quorvelnet::setting_error` = function(e) input_error(conditionMessage(e), call),
    `quorvelnet::memory_shortfall` = function(e)
      stop(structure(class = c("quorvel_memory_error", "error", "condition"),
                     list(message = conditionMessage(e), call = call))),
    `std::invalid_argument` = function(e) input_error(paste0(about, conditionMessage(e)), call),
    # Data beyond the engine's 32-bit counters (steps, in-degrees, ids).
    `std::length_error` = function(e) input_error(conditionMessage(e), call))
}

# "12.5% of the edges", to 3 significant digits (NA edges: an unknown total).
share_text <- function(part, whole)
  if (is.finite(whole) && whole > 0)
    paste0(format(100 * part / whole, digits = 3), "% of the edges") else "of the edges"

#' @rdname attachment_data
#' @param object a \code{"quorvel_data"} object.
#' @export
summary.quorvel_data <- function(object, ...) {
  events <- sum(object$step_events)
  counts <- c(edges = object$edges, events = events, steps = length(object$step_events),
              classes = length(object$class_values),
              nodes = if (is.null(object$node_ids)) NA_real_ else length(object$node_ids),
              object$dropped)
  degree <- if (length(object$degrees)) range(object$degrees) else c(NA_real_, NA_real_)
  structure(list(counts = counts, undirected = is_undirected(object),
                 times = if (length(object$times)) object$times[c(1, length(object$times))],
                 degrees = degree, offset = object$offset,
                 events_per_step = stats::quantile(object$step_events, c(0, 0.5, 1),
                                                   names = FALSE),
                 binned = !is.null(object$binning$classes) || !is.null(object$binning$steps)),
            class = "summary.quorvel_data")
}

#' @rdname attachment_data
#' @export
print.summary.quorvel_data <- function(x, ...) {
  n <- x$counts
  degree <- if (x$undirected) "degree" else "in-degree"
  cat("Attachment data", if (x$undirected) " (undirected)", "\n\n", sep = "")
  rows <- c(edges = n[["edges"]], events = n[["events"]], `steps with events` = n[["steps"]],
            nodes = n[["nodes"]], classes = n[["classes"]],
            `self-loops (not events)` = n[["self_loops"]],
            `to nodes not yet seen (not events)` = n[["unseen_targets"]],
            if (!is.na(n["repeats"])) c(`repeating an earlier pair (not events)` = n[["repeats"]]))
  print(data.frame(count = format(rows, scientific = FALSE), row.names = names(rows)))
  if (!is.null(x$times))
    cat("\ntimes ", format(x$times[1]), " to ", format(x$times[2]), "\n", sep = "")
  else cat("\n")
  cat(degree, "s ", x$degrees[1], " to ", x$degrees[2], ", offset ", format(x$offset),
      if (x$binned) " (binned)", "\n", sep = "")
  cat("events per step: ", x$events_per_step[1], " to ", x$events_per_step[3], ", median ",
      x$events_per_step[2], "\n", sep = "")
  invisible(x)
}

#' @rdname attachment_data
#' @export
print.quorvel_data <- function(x, ...) {
  undirected <- is_undirected(x)
  degree <- if (undirected) "degree" else "in-degree"
  cat("Attachment data", if (undirected) " (undirected)", ": ",
      counted(length(x$step_events), "step"), " with events, ",
      counted(length(x$class_values), paste(degree, "class"), paste(degree, "classes")), ", ",
      counted(sum(x$step_events), "event"), "\n", sep = "")
  cat("from ", count_edges(x$edges), "; not events: ", x$dropped[["self_loops"]],
      " self-loops, ", count_edges(x$dropped[["unseen_targets"]]),
      if (undirected) " between nodes not seen before their step"
      else " to nodes not seen before their step",
      if (!is.na(x$dropped["repeats"]))
        paste0(", ", count_edges(x$dropped[["repeats"]]), " repeating an earlier pair (",
               share_text(x$dropped[["repeats"]], x$edges), ")"),
      "\n", sep = "")
  if (length(x$times))
    cat("times ", format(x$times[1]), " to ", format(x$times[length(x$times)]), "\n", sep = "")
  b <- x$binning
  if (length(x$degrees) && is.null(b$classes))
    cat(degree, "s ", min(x$degrees), " to ", max(x$degrees),
        ", class value = ", degree, " + ", format(x$offset), "\n", sep = "")
  if (length(x$degrees) && !is.null(b$classes))
    cat("classes binned: ", degree, "s ", min(x$degrees), " to ", max(b$classes$upper),
        " in ", length(x$degrees), " of ", b$classes$bins,
        " logarithmic bins, class value = geometric mean of the bin's end values",
        " (", degree, " + ", format(x$offset), ")\n", sep = "")
  if (!is.null(b$steps))
    cat("steps binned: ", b$steps$times, " distinct times ",
        if (b$steps$kind == "count")
          sprintf("in at most %d steps of about equal numbers of edges", b$steps$steps)
        else paste("cut at", counted(length(b$steps$breaks), "break time")),
        "\n", sep = "")
  invisible(x)
}
