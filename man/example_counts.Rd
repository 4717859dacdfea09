\name{example_counts}
\alias{example_counts}
\docType{data}
\title{Sufficient statistics of a simulated growing network}
\description{
The class totals, class sizes, step events and class values of one growing
network simulated under the attachment model with \eqn{\alpha = 0.8}: at each
of 300 steps, 1 to 3 events each pick an existing node with probability
proportional to \eqn{(d + 1)^{0.8}}, \eqn{d} its in-degree at the start of the
step, and then one new node joins. Classes are the in-degrees 0 to 65, with
class value \eqn{d + 1}.
}
\usage{example_counts}
\format{
A list of four elements, in the argument order of
\code{\link{estimate_alpha}}:
\describe{
  \item{class_totals}{numeric vector of length 66: events received by nodes
    of each in-degree.}
  \item{class_sizes}{numeric matrix, 300 steps by 66 classes: nodes of each
    in-degree at the start of each step.}
  \item{step_events}{numeric vector of length 300: events at each step.}
  \item{class_values}{numeric vector of length 66: in-degree + 1.}
}
}
\source{
Simulated by the script \file{data-raw/example_counts.R} in the package's
source repository (seed 20261222).
}
\examples{
with(example_counts,
     estimate_alpha(class_totals, class_sizes, step_events, class_values))
}
\keyword{datasets}
