\name{estimate_alpha}
\alias{estimate_alpha}
\title{Maximum-likelihood estimate of the attachment exponent}
\description{
Estimates the exponent \eqn{\alpha} of a preferential-attachment model in
which each event of step \eqn{t} selects a member of class \eqn{j} with
probability proportional to \eqn{k_j^\alpha}, from the model's sufficient
statistics.
}
\usage{
estimate_alpha(class_totals, class_sizes, step_events, class_values)
}
\arguments{
  \item{class_totals}{numeric vector: \eqn{Z_j}, the events received by class
    \eqn{j} over all steps (length at least \eqn{K}).}
  \item{class_sizes}{numeric matrix with one row per step: \eqn{n_{tj}}, the
    members of class \eqn{j} present at step \eqn{t} (at least \eqn{K}
    columns).}
  \item{step_events}{numeric vector: \eqn{m_t}, the events at step \eqn{t}
    (length at least the number of rows of \code{class_sizes}).}
  \item{class_values}{numeric vector of length \eqn{K}: the class values
    \eqn{k_j}, meant to be positive.}
}
\details{
Up to terms free of \eqn{\alpha} the log-likelihood is
\deqn{\ell(\alpha) = \alpha \sum_j Z_j \ln k_j - \sum_t m_t \ln \sum_j
  n_{tj} k_j^\alpha.}
The score \eqn{d\ell/d\alpha} is solved on \eqn{[-2, 2]} with Brent's method
(tolerance \eqn{2^{-52}}, at most 500 iterations), and the variance is the
reciprocal of the observed information \eqn{-d^2\ell/d\alpha^2} at the root.
Both sums over steps run in parallel on an OpenMP thread team whose size
follows \env{OMP_NUM_THREADS}; with one thread the result is reproducible bit
for bit.

Integer and logical arguments are used as doubles. Elements beyond the
\eqn{K} classes and \eqn{T} steps are ignored. The values are not validated:
zero or negative class values, negative counts, \code{NA}, \code{NaN} and
infinities are used as they are and propagate to the result. If the maximum
of the likelihood lies outside \eqn{[-2, 2]}, the nearer end is returned.
}
\value{
A list with two numbers: \code{alpha}, the estimate, and \code{variance}, the
reciprocal of the observed information at it.
}
\section{Errors}{
Arguments that cannot be used as numbers, a \code{class_sizes} that is not a
matrix, and arguments shorter than the problem they describe end in an
error of class \code{"C++Error"} whose message names the fault, for example
\code{"Not a matrix."}.
}
\examples{
# One step, two classes of one member each, and one event split 1:3
# between them: the estimate is log2(3).
estimate_alpha(c(0.25, 0.75), matrix(c(1, 1), 1), 1, c(1, 2))

# A simulated growing network (true alpha 0.8).
with(example_counts,
     estimate_alpha(class_totals, class_sizes, step_events, class_values))
}
\keyword{models}
