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
    \eqn{j} over all steps, one per class. Alternatively the result of
    \code{\link{attachment_data}} (or any list with the four elements named
    as these arguments), with the other arguments missing.}
  \item{class_sizes}{numeric matrix with one row per step and one column per
    class: \eqn{n_{tj}}, the members of class \eqn{j} present at step
    \eqn{t}.}
  \item{step_events}{numeric vector: \eqn{m_t}, the events at step \eqn{t},
    one per row of \code{class_sizes}.}
  \item{class_values}{numeric vector: the class values \eqn{k_j}, positive
    and finite (for in-degree classes, in-degree + 1).}
}
\details{
Up to terms free of \eqn{\alpha} the log-likelihood is
\deqn{\ell(\alpha) = \alpha \sum_j Z_j \ln k_j - \sum_t m_t \ln \sum_j
  n_{tj} k_j^\alpha.}
The score \eqn{d\ell/d\alpha} is solved on \eqn{[-2, 2]} with Brent's method
(tolerance \eqn{2^{-52}}, at most 500 iterations), and the variance is the
reciprocal of the observed information \eqn{-d^2\ell/d\alpha^2} at the root.
Both sums over steps run in parallel on an OpenMP thread team whose size
follows \env{OMP_NUM_THREADS}. At a fixed team size the result is
reproducible bit for bit; different team sizes may differ in the last bits.

Before the computation the arguments are checked for what would otherwise
give a number without meaning: class values that are not positive and
finite, negative counts, lengths that do not match the number of classes
(\code{length(class_values)}) or steps (\code{nrow(class_sizes)}), and data
without any event. These checks raise an error of class
\code{"quorvel_input_error"} whose message names the argument. Arguments that
cannot be used as numbers at all, and a \code{class_sizes} that is not a
matrix, raise the native routine's own errors (class \code{"C++Error"}, for
example \code{"Not a matrix."}).

A warning of class \code{"quorvel_fit_warning"} is given when the estimate
lies within \eqn{10^{-8}} of -2 or 2 (\code{"the maximum may lie outside
[-2, 2]"}: the root finder returns the nearer end when the likelihood keeps
increasing beyond it) and when the observed information is not positive and
finite.

The native routine behind this function, \code{quorvel_estimate_alpha_core},
can be called directly with \code{.Call}; it checks nothing beyond what it
needs to read its inputs safely: integer and logical arguments are used as
doubles, elements beyond the \eqn{K} classes and \eqn{T} steps are ignored,
and \code{NA}, \code{NaN}, infinities, zero or negative values are used as
they are and propagate to its result, a plain list of \code{alpha} and
\code{variance}.
}
\value{
An object of class \code{"quorvel_fit"}: a list with \code{alpha} (the
estimate), \code{variance} (the reciprocal of the observed information at
it), \code{steps}, \code{classes} and \code{events} (\eqn{T}, \eqn{K} and
\eqn{\sum_t m_t}), \code{data} (the four inputs) and \code{call}. See
\link{quorvel_fit} for its methods.
}
\seealso{
\code{\link{attachment_data}} to compute the inputs from an edge list,
\code{\link{simulate_attachment}}, \link{quorvel_fit}.
}
\examples{
# One step, two classes of one member each, and one event split 1:3
# between them: the estimate is log2(3).
estimate_alpha(c(0.25, 0.75), matrix(c(1, 1), 1), 1, c(1, 2))

# A simulated growing network (true alpha 0.8).
fit <- estimate_alpha(with(growing_network, attachment_data(from, to, time)))
fit
confint(fit)
}
\keyword{models}
