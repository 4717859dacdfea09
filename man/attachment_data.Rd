\name{attachment_data}
\alias{attachment_data}
\alias{print.quorvel_data}
\title{Sufficient statistics of a growing network}
\description{
Computes, from the timestamped edge list of a growing network, the class
totals, class sizes, step events and class values that
\code{\link{estimate_alpha}} takes, with nodes classed by in-degree.
}
\usage{
attachment_data(from, to, time, offset = 1)
\method{print}{quorvel_data}(x, ...)
}
\arguments{
  \item{from, to}{vectors of node identifiers (numbers or strings), one
    element per edge: the edge goes from \code{from} to \code{to}, and
    \code{to} is the node the event selected.}
  \item{time}{the time of each edge: numbers, dates or anything else that
    sorts. Edges with the same time belong to the same step.}
  \item{offset}{a positive number added to the in-degree to give the class
    value, so that nodes of in-degree 0 have a positive value.}
  \item{x}{a \code{"quorvel_data"} object.}
  \item{...}{ignored.}
}
\details{
The steps are the distinct times in increasing order. A node exists from
the step after the one in which it first appears, as either end of an edge.
At each step, every edge to a node that exists is an event of the model:
it selected that node, of the class of its in-degree at the start of the
step. All the events of a step see the in-degrees at its start; they are
updated after the step.

The choices for edges that do not fit the model:
\itemize{
  \item Self-loops (\code{from == to}) are removed before anything else: they
    are not events and do not count towards an in-degree.
  \item An edge to a node that does not yet exist (one first seen in the same
    step, such as a new node's first edge, or the initial edges of a
    network) is not an event, but the edge is received: it counts towards
    the node's in-degree from the next step on.
  \item Steps without events, and classes without members in the remaining
    steps, are left out: they add nothing to the likelihood, its score or
    its information.
}
The classes are the distinct in-degrees held by existing nodes at the start
of the steps kept, in increasing order; the class value is in-degree +
\code{offset}. The cost is that of sorting the edges plus one pass over the
steps-by-classes matrix.
}
\value{
An object of class \code{"quorvel_data"}: a list with \code{class_totals},
\code{class_sizes}, \code{step_events} and \code{class_values} (as
\code{\link{estimate_alpha}} takes them), \code{degrees} (the in-degree of
each class), \code{times} (the time of each step kept), \code{offset},
\code{edges} (the number of edges given) and \code{dropped} (the numbers of
self-loops and of edges to nodes not seen before their step).
}
\section{Errors}{
Vectors of different lengths, \code{NA} in any of them and an offset that
is not a single positive number raise an error of class
\code{"quorvel_input_error"}.
}
\seealso{\code{\link{estimate_alpha}}, \code{\link{simulate_attachment}}}
\examples{
# Node 1 and 2 start the network; 3 and 4 arrive and link to existing nodes.
edges <- data.frame(from = c(2, 3, 3, 4, 4), to = c(1, 1, 2, 1, 3),
                    time = c(0, 1, 1, 2, 2))
d <- with(edges, attachment_data(from, to, time))
d$class_sizes
d$class_totals

# A larger simulated network.
d <- with(growing_network, attachment_data(from, to, time))
d
}
\keyword{manip}
