# The forms in which attachment_data() takes an edge list: three vectors, a
# data frame (or a matrix with named columns) whose columns they are, or a
# igraph graph with a time attribute on its edges.

is_graph <- function(x) inherits(x, "igraph")

is_table <- function(x) is.data.frame(x) || is_graph(x) ||
  is.matrix(x) && all(c("from", "to", "time") %in% colnames(x))

# One column name: a single string.
column_name <- function(x, what, call) {
  if (!is.character(x) || length(x) != 1 || is.na(x))
    input_error(sprintf("%s must name a column of the edge data frame (a single string) when the edges are given as a table",
                        what), call)
  x
}

# Returns list(from, to, time, offset) from the arguments of
# attachment_data(): `args` holds those given (a named list, missing ones
# absent) and `dots` its ... .
read_edges <- function(args, dots, call) {
  table <- NULL
  slots <- c("from", "to", "time")
  # A named argument in ... is one attachment_data() does not have: a typo
  # of one it has, most often.
  typed <- names(dots)
  typed <- typed[!is.null(typed) & nzchar(typed)]
  if (length(typed)) {
    known <- c("from", "to", "time", "offset", "steps", "classes", "directed", "repeats")
    distance <- utils::adist(typed[1], known)[1, ]
    near <- known[distance == min(distance) & distance <= max(1, nchar(typed[1]) %/% 3)]
    input_error(sprintf("attachment_data() has no argument %s%s", typed[1],
                        if (length(near)) sprintf(" (did you mean %s?)", near[1]) else ""), call)
  }
  if (length(dots) && is_table(args$from) && all(vapply(c(args[c("to", "time")], dots),
                                                       is.character, TRUE)))
    input_error(paste("name the columns of the edge data frame, as in attachment_data(edges,",
                      "from = \"src\", to = \"dst\", time = \"ts\"): after the table, the",
                      "arguments are read by name"), call)
  if (length(dots)) {
    if (length(dots) == 1 && is.numeric(dots[[1]]) && length(dots[[1]]) == 1 &&
        !is.null(args$time))
      input_error(paste("offset must be given by name, as in",
                        "attachment_data(from, to, time, offset = 2)"), call)
    # With the columns named in from, to and time, a matrix with column
    # names is read as a data frame is.
    named_matrix <- is.matrix(dots[[1]]) && !is.null(colnames(dots[[1]]))
    if (length(dots) > 1 || !is.null(names(dots)) && names(dots) != "" ||
        !(is_table(dots[[1]]) || named_matrix))
      input_error(paste("the arguments after from, to and time are offset, steps and classes,",
                        "given by name; an edge data frame or graph comes first"), call)
    table <- dots[[1]]
    columns <- args[slots]
  } else {
    # The table comes first; R puts it in the first slot not named in the
    # call (attachment_data(edges, from = "src") puts it in `to`), so the
    # slot that holds it takes its default column.
    held <- vapply(slots, function(s) !is.null(args[[s]]) && is_table(args[[s]]), TRUE)
    if (any(held)) {
      table <- args[[slots[held][1]]]
      columns <- args[slots]
      columns[slots[held][1]] <- list(NULL)
    } else if (!is.null(args$from) && is.matrix(args$from)) {
      input_error(paste("attachment_data() takes an edge list: vectors from, to and time, or a",
                        "data frame (or matrix) with those columns, not a matrix without them;",
                        "a class-size matrix goes to estimate_alpha(class_totals, class_sizes,",
                        "step_events, class_values)"), call)
    }
  }
  if (is.null(table)) {
    absent <- setdiff(slots, names(args))
    if (length(absent))
      input_error(sprintf(paste("%s %s missing: attachment_data() takes the vectors from, to",
                                "and time, or a data frame of edges"),
                          paste(absent, collapse = " and "),
                          if (length(absent) == 1) "is" else "are"), call)
    return(c(args[slots], list(offset = args$offset, directed = attr(args$to, "directed"))))
  }
  names(columns) <- slots
  if (is_graph(table)) return(graph_edges(table, columns, args$offset, call))
  if (is.matrix(table)) table <- as.data.frame(table, stringsAsFactors = FALSE)
  wanted <- c(from = "from", to = "to", time = "time")
  for (what in names(wanted))
    if (!is.null(columns[[what]])) wanted[[what]] <- column_name(columns[[what]], what, call)
  absent <- setdiff(wanted, names(table))
  if (length(absent))
    input_error(sprintf(paste("the edge data frame has no column %s; name the columns to use",
                              "as in attachment_data(edges, from = \"src\", to = \"dst\",",
                              "time = \"ts\")"),
                        paste0("\"", absent, "\"", collapse = ", ")), call)
  offset <- args$offset
  if (is.null(offset)) offset <- attr(table, "offset")
  # The direction as the offset: the table's, else its target column's,
  # which data.frame(), transform() and merge() keep where they drop the
  # table's own attributes (a simulated undirected network stays so).
  to <- table[[wanted[["to"]]]]
  directed <- attr(table, "directed")
  if (is.null(directed)) directed <- attr(to, "directed")
  list(from = table[[wanted[["from"]]]], to = to, time = table[[wanted[["time"]]]],
       offset = offset, directed = directed)
}

# A graph's edges (directed: from the citing node to the cited one), with
# the times of the named edge attribute and whether the graph is directed;
# vertex names are the ids when the graph has them, else the vertex
# numbers.
graph_edges <- function(g, columns, offset, call) {
  if (!is.null(columns$from) || !is.null(columns$to))
    input_error(paste("from and to name the columns of an edge data frame; a graph's edges",
                      "come from the graph"), call)
  if (!requireNamespace("igraph", quietly = TRUE))
    input_error("reading an igraph graph needs the igraph package", call)
  attribute <- if (is.null(columns$time)) "time" else column_name(columns$time, "time", call)
  time <- igraph::edge_attr(g, attribute)
  if (is.null(time))
    input_error(sprintf("the graph has no edge attribute \"%s\" for the times", attribute),
                call)
  ends <- igraph::ends(g, igraph::E(g), names = TRUE)
  if (is.null(igraph::vertex_attr(g, "name"))) storage.mode(ends) <- "double"
  list(from = ends[, 1], to = ends[, 2], time = time, offset = offset,
       directed = igraph::is_directed(g))
}
