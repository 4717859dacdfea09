\name{simulate_attachment}
\alias{simulate_attachment}
\title{Simulate a growing network under preferential attachment}
\description{
Draws a growing network in which each event picks an existing node with
probability proportional to \eqn{(d + \mathrm{offset})^\alpha}, \eqn{d} its
in-degree, and returns its edge list: a way to check the power and bias of
an estimate before trusting it.
}
\usage{
simulate_attachment(steps, alpha, edges_per_step = 1, initial = 2, offset = 1)
}
\arguments{
  \item{steps}{the number of steps (a positive whole number).}
  \item{alpha}{the attachment exponent.}
  \item{edges_per_step}{the number of edges (events) of each step: one number
    for all steps or one per step, each at least 1.}
  \item{initial}{the number of nodes present before the first step (at least
    2).}
  \item{offset}{added to the in-degree in the attachment weight; the same as
    \code{\link{attachment_data}}'s \code{offset}.}
}
\details{
The initial nodes are introduced at time 0 by a chain of edges
\eqn{i + 1 \to i}, so that each of them appears in the edge list. At each
step \eqn{t = 1, 2, \ldots} one new node arrives and makes
\code{edges_per_step} edges to nodes present before it, each target drawn
independently (with replacement) with the weights of the in-degrees at the
start of the step; the new node can be picked from the next step on. These
are the rules by which \code{\link{attachment_data}} reads an edge list, so
the estimate from a simulated network is an estimate of \code{alpha}. The
cost is proportional to \code{steps} times the number of nodes.
}
\value{
A data frame with columns \code{from}, \code{to} and \code{time}, one row per
edge.
}
\seealso{\code{\link{attachment_data}}, \code{\link{estimate_alpha}}}
\examples{
set.seed(1)
net <- simulate_attachment(300, alpha = 1, edges_per_step = 2)
head(net)
fit <- estimate_alpha(with(net, attachment_data(from, to, time)))
confint(fit)
}
\keyword{datagen}
