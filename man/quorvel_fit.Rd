\name{quorvel_fit}
\alias{quorvel_fit}
\alias{print.quorvel_fit}
\alias{summary.quorvel_fit}
\alias{print.summary.quorvel_fit}
\alias{coef.quorvel_fit}
\alias{vcov.quorvel_fit}
\alias{confint.quorvel_fit}
\alias{nobs.quorvel_fit}
\alias{plot.quorvel_fit}
\title{Methods for fitted attachment exponents}
\description{
Methods for the objects of class \code{"quorvel_fit"} that
\code{\link{estimate_alpha}} returns.
}
\usage{
\method{print}{quorvel_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{quorvel_fit}(object, ...)
\method{print}{summary.quorvel_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{quorvel_fit}(object, ...)
\method{vcov}{quorvel_fit}(object, ...)
\method{confint}{quorvel_fit}(object, parm, level = 0.95, ...)
\method{nobs}{quorvel_fit}(object, ...)
\method{plot}{quorvel_fit}(x, which = 1, ...)
}
\arguments{
  \item{x, object}{a \code{"quorvel_fit"} object.}
  \item{digits}{significant digits to print.}
  \item{parm}{the parameter: only \code{"alpha"} (or 1) exists.}
  \item{level}{the confidence level.}
  \item{which}{1 for observed against expected class totals, 2 for the score
    around the estimate, or \code{1:2} for both side by side.}
  \item{...}{further arguments; for \code{plot}, graphical parameters.}
}
\details{
\code{print} shows the estimate, its standard error and variance, the 95\%
Wald interval and the numbers of steps, classes and events.

\code{summary} adds Wald tests of \eqn{\alpha = 1} (linear preferential
attachment) and \eqn{\alpha = 0} (uniform attachment):
\eqn{z = (\hat\alpha - \alpha_0) / \mathrm{se}}, with two-sided normal
p-values.

\code{coef} gives the named estimate, \code{vcov} its variance as a
\eqn{1 \times 1} matrix, \code{confint} the Wald interval
\eqn{\hat\alpha \pm z_{(1 + \mathrm{level})/2} \mathrm{se}} and \code{nobs}
the number of events \eqn{\sum_t m_t}.

\code{plot} with \code{which = 1} draws, on log-log axes, the observed class
totals \eqn{Z_j} against their expected values under the fitted exponent,
\eqn{E[Z_j] = \sum_t m_t n_{tj} k_j^{\hat\alpha} / \sum_i n_{ti}
k_i^{\hat\alpha}}, with the identity line; classes with a zero observed or
expected total are left out. \code{which = 2} draws the score
\eqn{d\ell/d\alpha} over four standard errors either side of the estimate.

The estimate and variance stay available as \code{fit$alpha} and
\code{fit$variance}, as the native routine returns them.
}
\value{
\code{summary} returns an object of class \code{"summary.quorvel_fit"};
\code{print} and \code{plot} return their argument invisibly; the others
return what is described above.
}
\examples{
fit <- estimate_alpha(with(growing_network, attachment_data(from, to, time)))
summary(fit)
confint(fit, level = 0.99)
vcov(fit)
nobs(fit)
plot(fit, which = 1:2)
}
\keyword{models}
