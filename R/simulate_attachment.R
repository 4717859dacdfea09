#' Simulate a growing network under preferential attachment
#'
#' @description
#' Draws a growing network in which each event picks an existing node with
#' probability proportional to \eqn{(d + \mathrm{offset})^\alpha}{(d + offset)^alpha}, \eqn{d} its
#' in-degree (or to any positive function of \eqn{d}), and returns its edge
#' list: a way to check the power and bias of an estimate before trusting
#' it.
#'
#' @param steps the number of steps (a positive whole number).
#' @param alpha the attachment exponent: one number, one per step, or a
#'   function of the step (\code{1:steps}) that returns them, for a network
#'   whose attachment changes as it grows (a step whose exponent differs
#'   from the last one the classes were weighed at draws by rejection, and
#'   weighs them again where that would keep fewer than half the draws).
#' @param edges_per_step the number of edges (events) of each step: one number
#'   for all steps or one per step, each at least 1.
#' @param initial the number of nodes present before the first step (at least
#'   2).
#' @param offset added to the in-degree in the attachment weight; the same as
#'   \code{\link{attachment_data}}'s \code{offset}.
#' @param attachment instead of \code{alpha}: a vectorised function of the
#'   in-degree that returns the attachment weight of each, positive and
#'   finite, for example \code{function(degree) pmin(degree + 1, 30)}
#'   (linear, then flat). It is called with vectors of in-degrees as the
#'   network reaches them (a few calls, up to the largest in-degree
#'   reached). Give \code{alpha} or \code{attachment}, not both.
#' @param fitness \code{NULL} (every node alike), one positive finite
#'   fitness per node (\code{initial + steps} of them, the initial nodes
#'   first), a single value for all, or a function of n that returns n such
#'   values (for example \code{function(n) rgamma(n, 2, 2)}): an edge then
#'   picks a node with probability proportional to its attachment weight
#'   times its fitness (the fitness model; see \code{\link{estimate_fitness}}).
#' @param directed \code{FALSE} grows an undirected network: the weights
#'   are those of the degree (both ends of every edge count), and a new node
#'   joins at the degree of its own edges. \code{\link{attachment_data}}
#'   reads the result as undirected without being told.
#' @param ageing \code{NULL} (no ageing), or a vectorised function of the
#'   clock (in steps) returning positive finite values: a node is then drawn
#'   with probability proportional to its attachment weight times
#'   \code{ageing(clock)}. See Ageing.
#' @param clock with \code{ageing}: \code{"age"} (steps since the node
#'   arrived; the initial nodes at time 0) or \code{"recency"} (steps since
#'   it last received an edge, or since it arrived if it never did).
#'
#' @section Ageing:
#' With \code{ageing}, the weight of a node at step \eqn{t} is
#' \eqn{(d + \mathrm{offset})^\alpha g(c)}{(d + offset)^alpha g(c)} (with
#' \code{attachment}, its value at \eqn{d} in place of the power; with
#' \code{fitness}, times the node's fitness), \eqn{c}
#' its age or recency at the start of the step, a whole number of steps from
#' 1 to \code{steps}; \code{ageing} is called once, with \code{0:steps}. The
#' draws are exact, by rejection: cells of one in-degree and one octave of
#' the clock are drawn by their weight at the octave's largest \eqn{g}, and
#' a member kept with probability its own \eqn{g} over that largest, about
#' one try per edge where \eqn{g} changes little within an octave (with
#' fitness, a member is kept with probability its fitness over the largest
#' times that ratio, so the tries grow as the largest fitness over the
#' mean). Undirected networks (\code{directed = FALSE}) count both ends, as
#' without ageing. Ageing takes one \code{alpha} or \code{attachment}, not an
#' exponent per step. \code{attachment_data()}
#' reads the nodes' births as their arrivals, so the fit
#' \code{estimate_alpha(d, ageing = clock)} estimates \code{alpha} and the
#' shape of \code{ageing}.
#'
#' @details The initial nodes are introduced at time 0 by a chain of edges
#' \eqn{i + 1 \to i}{i + 1 -> i}, so that each of them appears in the edge list. At each
#' step \eqn{t = 1, 2, \ldots}{t = 1, 2, ...} one new node arrives and makes
#' \code{edges_per_step} edges to nodes present before it, each target drawn
#' independently (with replacement) with the weights of the in-degrees at the
#' start of the step; the new node can be picked from the next step on. These
#' are the rules by which \code{\link{attachment_data}} reads an edge list, so
#' the estimate from a simulated network is an estimate of \code{alpha}.
#' With \code{directed = FALSE} the same holds of degrees: the chain's
#' nodes start at degree 1 (its ends) or 2, each new node's edges pick
#' their old ends by \eqn{(d + \mathrm{offset})^\alpha}{(d + offset)^alpha}
#' of the degree, and the new node joins at the degree of its own edges,
#' as \code{attachment_data(directed = FALSE)} reads them.
#'
#' The network engine draws each edge's class (in-degree) from a sum tree
#' over the classes, weighted by their sizes times
#' \eqn{(d + \mathrm{offset})^\alpha}{(d + offset)^alpha}, and then a uniform member of that
#' class: \eqn{O(\log K)}{O(log K)} per edge for \eqn{K} classes, with R's
#' random-number generator, so \code{set.seed()} reproduces a network.
#' Exponents for which \eqn{(d + \mathrm{offset})^\alpha}{(d + offset)^alpha} would leave the range
#' of double precision at some in-degree the network could reach are refused,
#' and so are values of \code{attachment} that are not positive and finite
#' (or so large that their sum over the nodes would overflow).
#'
#' The simulation reads R's random-number state before it draws and writes
#' it back afterwards, as R's own generators do: it advances the stream, and
#' restoring \code{.Random.seed} reproduces the network.
#'
#' @return
#' A data frame (of class \code{c("quorvel_network", "data.frame")}, whose
#' \code{[} method, and so \code{subset()}, keeps the attributes) with
#' columns \code{from}, \code{to} and \code{time}, one row per edge, and
#' attributes \code{alpha} (\code{NA} when \code{attachment} was
#' given), \code{offset} and \code{attachment} (the function, or
#' \code{NULL}), the values it was drawn with, and with \code{fitness}
#' the attribute \code{fitness}, the nodes' fitness named by node id, and
#' \code{directed}. The \code{to} column carries the \code{offset} attribute too
#' (and \code{directed} when it is \code{FALSE}):
#' \code{\link{attachment_data}} takes the offset from either when its own
#' \code{offset} is not given, so that a fit uses the offset of the
#' simulation.
#'
#' @seealso \code{\link{attachment_data}}, \code{\link{estimate_alpha}}
#'
#' @examples
#' set.seed(1)
#' net <- simulate_attachment(300, alpha = 1, edges_per_step = 2)
#' head(net)
#' fit <- estimate_alpha(with(net, attachment_data(from, to, time)))
#' confint(fit)
#' # Linear attachment up to in-degree 29, flat beyond.
#' net <- simulate_attachment(2000, edges_per_step = 3,
#'                            attachment = function(degree) pmin(degree + 1, 30))
#' @keywords datagen

#' @export
simulate_attachment <- function(steps, alpha, edges_per_step = 1, initial = 2,
                                offset = 1, attachment = NULL, fitness = NULL,
                                directed = TRUE, ageing = NULL, clock = c("age", "recency")) {
  call <- match.call()
  if (!is_whole_number(steps))
    input_error("steps must be a single positive whole number", call)
  if (!missing(alpha) && !is.null(attachment))
    input_error("give alpha or attachment, not both", call)
  if (missing(alpha) && is.null(attachment))
    input_error("give alpha (the exponent) or attachment (a function of the in-degree)", call)
  if (!is.null(attachment) && !is.function(attachment))
    input_error("attachment must be a function of the in-degree", call)
  if (!is.null(attachment)) alpha <- 0
  if (is.function(alpha) && is_whole_number(steps)) alpha <- alpha(seq_len(steps))
  if (!is.numeric(alpha) || !(length(alpha) %in% c(1, steps)) || !all(is.finite(alpha)))
    input_error(sprintf(paste("alpha must be finite numbers: one, one per step (%s), or a",
                              "function of the step that returns them"), format(steps)), call)
  if (!is.numeric(edges_per_step) || !(length(edges_per_step) %in% c(1, steps)) ||
      anyNA(edges_per_step) || any(edges_per_step < 1) ||
      any(edges_per_step > .Machine$integer.max) ||
      any(edges_per_step != round(edges_per_step)))
    input_error("edges_per_step must be whole numbers from 1 to 2147483647, one or one per step",
                call)
  if (!(is.logical(directed) && length(directed) == 1 && !is.na(directed)))
    input_error(sprintf("directed must be TRUE or FALSE, not %s",
                        paste(format(directed, trim = TRUE), collapse = " ")), call)
  if (!is_whole_number(initial, 2))
    input_error("initial must be a single whole number of at least 2", call)
  if (!is.numeric(offset) || length(offset) != 1 || !is.finite(offset) ||
      offset <= 0)
    input_error("offset must be a single positive number", call)

  # Every weight (d + offset)^alpha, d up to the number of edges, and their
  # sum over all nodes must stay finite and positive in double precision.
  edges <- initial - 1 + if (length(edges_per_step) == 1) steps * edges_per_step
                         else sum(edges_per_step)
  widest <- max(abs(alpha))
  reach <- widest * max(abs(log(offset)), abs(log(offset + edges))) +
    log(initial + steps)
  if (is.null(attachment) && reach > 700) {
    a <- alpha[which.max(abs(alpha))]
    # Which end leaves the range: a large weight, or one below the
    # smallest double (a tiny offset at alpha > 0, or a large in-degree at
    # alpha < 0).
    lw <- a * log(c(offset, offset + edges))
    input_error(if (max(lw) >= -min(lw))
      sprintf(paste("alpha = %g cannot be simulated: (in-degree + offset)^alpha",
                    "would overflow double precision for in-degrees up to %.0f"), a, edges)
    else
      sprintf(paste("alpha = %g cannot be simulated: (in-degree + offset)^alpha would",
                    "underflow to 0 %s"), a,
              if (which.min(lw) == 1) sprintf("at in-degree 0 (offset %g)", offset)
              else sprintf("for in-degrees up to %.0f", edges)), call)
  }
  if (initial + steps > .Machine$integer.max)
    input_error("steps and initial give more nodes than an integer node id can hold", call)

  nodes <- initial + steps
  if (is.function(fitness)) fitness <- fitness(nodes)
  if (!is.null(fitness)) {
    if (!is.numeric(fitness) || !(length(fitness) %in% c(1, nodes)))
      input_error(sprintf(paste("fitness must be one number per node (%.0f), a single number",
                                "or a function of n returning n numbers"), nodes), call)
    bad <- which(!is.finite(fitness) | fitness <= 0)
    if (length(bad))
      input_error(sprintf("fitness must be positive and finite (node %d has %s)", bad[1],
                          format(fitness[bad[1]])), call)
    fitness <- rep_len(as.double(fitness), nodes)
  }
  if (!is.null(ageing))
    return(simulate_ageing(steps, alpha, edges_per_step, initial, offset, attachment, fitness,
                           directed, ageing, clock, call))
  weights <- if (!is.null(attachment)) function(degree) {
    w <- attachment(degree)
    if (is.integer(w) || is.logical(w)) w <- as.double(w)
    w
  }
  # The engine's refusals (of what attachment returned, say) are the
  # caller's input errors; errors raised by attachment itself reach the
  # caller as they are.
  net <- engine_call(quorvelnet::qn_simulate(as.double(steps), as.double(alpha),
                                             as.integer(edges_per_step), as.double(initial),
                                             as.double(offset), weights, fitness, directed,
                                             engine_progress("Simulating", call)),
                     call, about = "")
  # The engine returns the data frame, built without copies, with the
  # offset on the target column, so that attachment_data() uses the same
  # offset whether given the data frame or its columns; the exponent and
  # offset travel with it.
  structure(net, class = c("quorvel_network", "data.frame"),
            alpha = if (is.null(attachment)) alpha else NA_real_, offset = offset,
            attachment = attachment,
            fitness = if (!is.null(fitness)) stats::setNames(fitness, seq_len(nodes)),
            directed = directed)
}

#' @rdname simulate_attachment
#' @param x a simulated network.
#' @param ... indices, as for a data frame.
#' @export
`[.quorvel_network` <- function(x, ...) {
  out <- NextMethod()
  # A part of a simulated network is still drawn with its exponent and
  # offset: subset() and row selections keep them, so that attachment_data()
  # of the part uses the simulation's offset.
  if (is.data.frame(out)) {
    for (a in c("alpha", "offset", "attachment", "fitness", "directed")) attr(out, a) <- attr(x, a)
    if (!is.null(out$to)) {
      attr(out$to, "offset") <- attr(x, "offset")
      if (isFALSE(attr(x, "directed"))) attr(out$to, "directed") <- FALSE
    }
  }
  out
}
