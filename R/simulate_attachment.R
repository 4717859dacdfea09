#' Simulate a growing network under preferential attachment
#'
#' @description
#' Draws a growing network in which each event picks an existing node with
#' probability proportional to \eqn{(d + \mathrm{offset})^\alpha}, \eqn{d} its
#' in-degree, and returns its edge list: a way to check the power and bias of
#' an estimate before trusting it.
#'
#' @param steps the number of steps (a positive whole number).
#' @param alpha the attachment exponent.
#' @param edges_per_step the number of edges (events) of each step: one number
#'   for all steps or one per step, each at least 1.
#' @param initial the number of nodes present before the first step (at least
#'   2).
#' @param offset added to the in-degree in the attachment weight; the same as
#'   \code{\link{attachment_data}}'s \code{offset}.
#'
#' @details The initial nodes are introduced at time 0 by a chain of edges
#' \eqn{i + 1 \to i}, so that each of them appears in the edge list. At each
#' step \eqn{t = 1, 2, \ldots} one new node arrives and makes
#' \code{edges_per_step} edges to nodes present before it, each target drawn
#' independently (with replacement) with the weights of the in-degrees at the
#' start of the step; the new node can be picked from the next step on. These
#' are the rules by which \code{\link{attachment_data}} reads an edge list, so
#' the estimate from a simulated network is an estimate of \code{alpha}. The
#' cost is proportional to \code{steps} times the number of nodes.
#'
#' @return
#' A data frame with columns \code{from}, \code{to} and \code{time}, one row per
#' edge.
#'
#' @seealso \code{\link{attachment_data}}, \code{\link{estimate_alpha}}
#'
#' @examples
#' set.seed(1)
#' net <- simulate_attachment(300, alpha = 1, edges_per_step = 2)
#' head(net)
#' fit <- estimate_alpha(with(net, attachment_data(from, to, time)))
#' confint(fit)
#' @keywords datagen

#' @export
simulate_attachment <- function(steps, alpha, edges_per_step = 1, initial = 2,
                                offset = 1) {
  call <- match.call()
  if (!is.numeric(steps) || length(steps) != 1 || !is.finite(steps) ||
      steps < 1 || steps != round(steps))
    input_error("steps must be a single positive whole number", call)
  if (!is.numeric(alpha) || length(alpha) != 1 || !is.finite(alpha))
    input_error("alpha must be a single finite number", call)
  if (!is.numeric(edges_per_step) || !(length(edges_per_step) %in% c(1, steps)) ||
      anyNA(edges_per_step) || any(edges_per_step < 1) ||
      any(edges_per_step != round(edges_per_step)))
    input_error("edges_per_step must be whole numbers of at least 1, one or one per step",
                call)
  if (!is.numeric(initial) || length(initial) != 1 || !is.finite(initial) ||
      initial < 2 || initial != round(initial))
    input_error("initial must be a single whole number of at least 2", call)
  if (!is.numeric(offset) || length(offset) != 1 || !is.finite(offset) ||
      offset <= 0)
    input_error("offset must be a single positive number", call)

  m <- rep_len(as.integer(edges_per_step), steps)
  initial <- as.integer(initial)
  total <- initial + as.integer(steps)
  degree <- integer(total)
  # The initial nodes are introduced at time 0 as a chain i + 1 -> i, so that
  # each of them appears in the edge list before the first step.
  from <- vector("list", steps + 1)
  to <- vector("list", steps + 1)
  from[[1]] <- seq.int(2, initial)
  to[[1]] <- seq.int(1, initial - 1)
  degree[to[[1]]] <- 1L
  for (t in seq_len(steps)) {
    present <- initial + t - 1L
    weight <- (degree[seq_len(present)] + offset)^alpha
    picked <- sample.int(present, m[t], replace = TRUE, prob = weight)
    from[[t + 1]] <- rep.int(present + 1L, m[t])
    to[[t + 1]] <- picked
    # All of a step's events see the in-degrees at its start.
    degree <- degree + tabulate(picked, total)
  }
  data.frame(from = unlist(from), to = unlist(to),
             time = rep.int(c(0L, seq_len(steps)), c(initial - 1L, m)))
}
