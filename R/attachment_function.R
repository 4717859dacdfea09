#' The attachment function, penalised towards the power law
#'
#' @description
#' Estimates one attachment value \eqn{A_j} per class, in the model where
#' each event of step \eqn{t} selects a member of class \eqn{j} with
#' probability proportional to \eqn{A_j}: the shape of preferential
#' attachment, class by class, to set against the power law
#' \eqn{A_j = k_j^\alpha}{A_j = k_j^alpha} of \code{\link{estimate_alpha}}. The values
#' maximise the log-likelihood less a roughness penalty whose strength
#' \code{lambda} the data choose by held-out likelihood: \code{lambda = 0}
#' gives the free maximum-likelihood values, \code{lambda = Inf} the power
#' law, and the values in between depart from the power law only as far as
#' held-out events support.
#'
#' @param d a \code{"quorvel_data"} object from \code{\link{attachment_data}}.
#' @param lambda \code{NULL} (the default: chosen by held-out likelihood, see
#'   Details), or the strength of the penalty, a single number of at least 0:
#'   0 for the free values, \code{Inf} for the power law.
#' @param tol the iteration stops when one minorise-maximise step changes no
#'   value by more than \code{tol} relative.
#' @param max_iter the most minorise-maximise steps.
#' @param band \code{"none"} or \code{"bootstrap"}: a pointwise 95\% band of
#'   the values from a parametric bootstrap (see Standard errors).
#' @param B the bootstrap's replicates.
#' @param windows \code{NULL}, or a number of windows of about equal events
#'   or break times, as for \code{\link{estimate_alpha}}: the values of each
#'   window at one penalty (\code{lambda}, or the one held-out events choose
#'   on all the steps), a \code{"quorvel_attachment_windows"} object (see
#'   \link{quorvel_attachment_windows}); each window's values are normalised
#'   as one fit's are.
#' @param ageing \code{FALSE}, or \code{TRUE} (\code{"age"}) or
#'   \code{"recency"}: the values of a clock's bins beside the attachment
#'   values (see Ageing); the result is then a
#'   \code{"quorvel_attachment_ageing"} object (\link{quorvel_attachment_ageing}).
#' @param age_bins,age_breaks with \code{ageing}, the clock's bins, as for
#'   \code{\link{estimate_alpha}}.
#' @param age_lambda with \code{ageing}, the penalty on the roughness of
#'   \eqn{\ln g}{ln g} (as \code{estimate_alpha}'s, a finite number here).
#' @param x,object an \code{"quorvel_attachment"} object.
#' @param digits significant digits to print.
#' @param level the confidence level of the error bars of \code{plot}.
#' @param which for \code{plot}: 1 for the values against the power law, 2
#'   for the held-out log-likelihood against \code{lambda}; both side by
#'   side with \code{1:2}.
#' @param ... for \code{plot}, graphical parameters passed to
#'   \code{\link[graphics]{plot.default}}, which replace the defaults;
#'   ignored by the other methods.
#'
#' @details
#' The log-likelihood, the log-probability of the nodes the events selected,
#' is
#' \deqn{\ell(A) = \sum_j Z_j \ln A_j - \sum_t m_t \ln D_t, \qquad
#' D_t = \sum_j n_{tj} A_j,}{l(A) = sum_j Z_j ln A_j - sum_t m_t ln D_t,   D_t = sum_j n_tj A_j,}
#' unchanged when every \eqn{A_j} is multiplied by the same number; the
#' values are normalised so that \eqn{A = 1} at the reference class
#' (\code{reference}): the first class with events, except for the free
#' values where that class shares no step with most of the events (as
#' degree 1 of an undirected network, alone at the first step): then the
#' class with the most events among the classes tied to most events by
#' shared steps. \code{print}, \code{coef}, \code{confint}, \code{tidy} and
#' \code{plot} all give the values at that scale.
#'
#' @section Ageing:
#' With \code{ageing}, a node of class \eqn{j} whose clock (its age, or its
#' recency; see \code{\link{estimate_alpha}}, section Ageing) is in bin
#' \eqn{b} is chosen with probability proportional to \eqn{A_j g_b}{A_j
#' g_b}: both functions free, each penalised by its own roughness
#' (\code{lambda} for \eqn{\ln A}{ln A} against \eqn{\ln k}{ln k},
#' \code{age_lambda} for \eqn{\ln g}{ln g} against the log of the bins'
#' middles), \eqn{A = 1} at the first class with events and \eqn{g = 1} in
#' the first bin. The maximum is found in one engine call by block ascent:
#' a minorise-maximise step for \eqn{A} given \eqn{g}, whose exposures sum,
#' for each class, the stays of its nodes in each bin weighted by
#' \eqn{g}, then a Newton step for \eqn{\ln g}{ln g} given \eqn{A}; each
#' raises the penalised likelihood, and the iteration stops when a cycle
#' changes no \eqn{\ln A_j}{ln A_j} or \eqn{\ln g_b}{ln g_b} by more than
#' \code{tol} (at least \eqn{10^{-14}}{1e-14}). Both functions' standard
#' errors are each as if the other function were known (for \eqn{A} from
#' the diagonal of its information, as in the diagonal route below), so
#' they are too small where the two trade off. With \code{lambda = NULL} it
#' is chosen by held-out likelihood in the same engine call, at the given
#' \code{age_lambda}: the nine finite candidates of the choice below (the
#' power law, \code{lambda = Inf}, is \code{estimate_alpha(d, ageing =
#' TRUE)} and is not among them), each fitted on the first steps from the
#' one above it and scored on the rest, classes beyond those with events in
#' the fitted steps continued at the slope of the power law of all the
#' steps, and bins beyond the last one whose nodes met events there scored
#' at its value. Ageing does not compose with \code{windows} or the
#' bootstrap band.
#'
#' @section The penalty and the choice of lambda:
#' The values maximise \eqn{\ell(A) - \lambda P(A)}{l(A) - lambda P(A)}, where \eqn{P} is the
#' sum, over consecutive classes, of the squared second divided differences
#' of \eqn{\ln A_j}{ln A_j} against \eqn{\ln k_j}{ln k_j}:
#' \deqn{P = \sum_{j=2}^{K-1} \left(\frac{(\theta_{j+1} - \theta_j) /
#' (x_{j+1} - x_j) - (\theta_j - \theta_{j-1}) / (x_j - x_{j-1})}{x_{j+1} -
#' x_{j-1}}\right)^2,}{P = sum_j dd_j^2, dd_j the second divided difference
#' of theta = ln A at x = ln k over classes j - 1, j, j + 1,}
#' \eqn{\theta = \ln A}{theta = ln A}, \eqn{x = \ln k}{x = ln k}. \eqn{P}
#' is zero for every power law \eqn{A = c k^\alpha}{A = c k^alpha}, so the penalty pulls
#' the shape towards a power law without choosing its exponent. It is not
#' weighted: each class counts the same, so the penalty is strongest where
#' the classes lie closest on the log scale, the high in-degrees, where each
#' class has the fewest events. With \code{lambda > 0} every class gets a
#' finite value, those without events included (the penalty interpolates
#' them), and the maximum exists whenever the power law's does: the iteration
#' converges where the free values (\code{lambda = 0}) grow without bound.
#'
#' With \code{lambda = NULL}, \code{lambda} is chosen by held-out
#' likelihood: the values are fitted on the steps that hold the first 75\%
#' of the events (\code{d$holdout}) at each candidate, the events of the
#' remaining steps are scored under each fit, and the best candidate is
#' refitted on all the steps. Classes beyond those with events in the fitted
#' steps (first reached after the cut) are scored, for every candidate,
#' with its value at the last (first) such class continued at the slope of
#' the fitted steps' power law, not with the values the penalty extrapolates
#' (linear in \eqn{\ln k}{ln k}, which can reach \eqn{10^{-24}}{1e-24} or
#' \eqn{10^3} and rule the score): the comparison rests on the classes the
#' fits saw. The candidates are \code{Inf} (the power law, fitted on the
#' same steps) and nine values a factor 10 apart, from \eqn{10^{-3}}{10^(-3)} to
#' \eqn{10^5} times the \code{lambda} at which the penalty's curvature at a
#' class equals the information of its events (the median over the events);
#' where the smallest scores best, the grid grows below it by factors of 10,
#' at most three times, with a warning if the smallest still scores best.
#' The candidates are fitted to a relative change of \eqn{10^{-7}}{10^(-7)} (or
#' \code{tol}, if larger); one that does not get there in \code{max_iter}
#' steps (a network ruled by one hub, whose likelihood rises slowly along a
#' steep shape) is left out, with an \code{NA} score. The grid is returned as \code{lambda_grid};
#' \code{plot(af, which = 2)} draws it.
#'
#' The maximum is found by the minorise-maximise iteration: each step
#' minorises \eqn{\ln D_t}{ln D_t} by its tangent at the current values, which
#' leaves \eqn{\sum_j (Z_j \theta_j - E_j e^{\theta_j})}{sum_j (Z_j theta_j
#' - E_j exp(theta_j))} with the exposures \eqn{E_j = \sum_t m_t n_{tj} /
#' D_t}{E_j = sum_t m_t n_tj / D_t}, and, without the penalty, sets \eqn{A_j = Z_j / E_j}; with it, one
#' Newton step of the minorant plus the penalty (a banded system, solved by
#' orthogonal rotations) is taken and halved until the minorant does not
#' fall. Either way the objective increases at every step. Each step costs
#' two passes of the network engine over the changes of the class sizes and
#' \eqn{O(K)} work over the classes. The iteration is accelerated by SQUAREM
#' (Varadhan and Roland, 2008), kept monotone in the objective, and starts
#' from the power law of \code{estimate_alpha(d)}. It stops when a step
#' changes no value by more than \code{tol} relative (converged), or after
#' \code{max_iter} steps, with a warning of class \code{"quorvel_fit_warning"}
#' that gives the number of steps. The result is the same bit for bit at
#' every run with the same team of threads.
#'
#' Without the penalty the likelihood need not have a finite maximum: a set
#' of classes that received every event of every step at which it had
#' members (typically the highest in-degrees, each held by one node for a
#' step or two) has values that grow without bound, and the iteration does
#' not converge; a class without events has \eqn{\hat A_j = 0}{A-hat_j = 0}, marked
#' below the plot rather than drawn.
#'
#' @section Standard errors:
#' The standard errors come from the full observed information with the
#' reference class's value held at 1: on the log scale
#' \eqn{\mathrm{diag}(A_j E_j) - M}{diag(A_j E_j) - M},
#' \eqn{M_{jk} = \sum_t m_t n_{tj} A_j n_{tk} A_k / D_t^2}{M_jk = sum_t m_t
#' n_tj A_j n_tk A_k / D_t^2} (the classes' competition for the events of the
#' steps they share), plus \eqn{2\lambda Q}{2 lambda Q} for a penalised fit
#' (\eqn{Q} the penalty's matrix, \eqn{P = \theta' Q \theta}{P = theta' Q
#' theta}), inverted without the reference's row and column (for the free
#' values, over the classes of the reference's identified group). On 400
#' simulated networks (2000 steps of 3 edges, \code{lambda} chosen) these
#' intervals held the true values at 93.8\% of the classes with events of
#' a power law, and at 87.5\% (82.3\% at in-degrees 20 to 40) of an
#' attachment linear to in-degree 29 and flat beyond, where the penalty's
#' bias is largest. Forming \eqn{M} takes one pass over the changes with
#' \eqn{K} operations each and the inverse \eqn{K^3/3}{K^3 / 3}, so it is done
#' where the two stay within \eqn{10^9}{1e9} (about a second: some 1400
#' classes, fewer on long histories); beyond, and when the matrix is not
#' positive definite, the errors come from its diagonal alone, as follows.
#'
#' From the diagonal, for the free values (\code{lambda = 0}) the standard
#' errors come from the diagonal of the observed information,
#' \deqn{I_{jj} = Z_j / A_j^2 - \sum_t m_t n_{tj}^2 / D_t^2,}{I_jj = Z_j /
#' A_j^2 - sum_t m_t n_tj^2 / D_t^2,}
#' \eqn{\mathrm{se}_j = I_{jj}^{-1/2}}{se_j = I_jj^(-1/2)}: the error of each
#' value as if the others were known, which leaves out their covariances.
#' The reference class, whose value is fixed by the normalisation, and the
#' classes without events have \code{NA}. For \code{0 < lambda < Inf} they
#' come from the penalised observed information: the variance of
#' \eqn{\ln A_j}{ln A_j} is the diagonal element of \eqn{(\mathrm{diag}(I) + 2
#' \lambda Q)^{-1}}{(diag(I) + 2 lambda Q)^-1}, with \eqn{I} the diagonal of
#' the log-likelihood's information on the log scale and \eqn{Q} the
#' penalty's matrix (\eqn{P = \theta' Q \theta}{P = theta' Q theta}), whose
#' band ties each class to its neighbours. For \code{lambda = Inf} they
#' follow from the power law's \eqn{\alpha}{alpha} by the delta method.
#'
#' With \code{band = "bootstrap"}, \code{B} replicates redraw the events of
#' every step from the fitted values while keeping the observed schedule
#' (the class sizes of every step and its number of events: only the
#' classes the events selected are redrawn, each with probability
#' \eqn{n_{tj} \hat A_j / D_t}{n_tj A_j / D_t}), in parallel, each from a
#' seed drawn from R's generator (so \code{set.seed()} reproduces it), and
#' are refitted at the same \code{lambda} (to a relative change of
#' \eqn{10^{-7}}{10^(-7)}). Refitted at the penalty of the fit, the replicates
#' share its bias (where the shape bends, the penalty pulls every replicate
#' the same way), so their own quantiles sit off the truth there; they give
#' the bias instead. The band is the 95\% interval of each
#' \eqn{\ln A_j}{ln A_j} from the standard errors, moved by the bootstrap's
#' estimate of the penalty's bias,
#' \deqn{\hat A_j \exp(-b_j \pm z\, \mathrm{se}_j / \hat A_j),}{A_j exp(-b_j +-
#' z se_j / A_j),}
#' \eqn{b_j}{b_j} the replicates' median of \eqn{\ln A_j}{ln A_j} less
#' \eqn{\ln \hat A_j}{ln A_j}, both relative to the reference class (each
#' replicate at an event-weighted geometric mean of 1, the scale the
#' likelihood leaves free), returned as \code{band} (a data frame of
#' \code{lower} and \code{upper} at the fit's normalisation, \code{bias},
#' and the replicates' own 2.5\% and 97.5\% quantiles,
#' \code{replicate_lower} and \code{replicate_upper}) and drawn by
#' \code{plot}. It costs \code{B} fits. On 400 simulated networks (2000
#' steps of 3 edges, \code{lambda} chosen) it held the true values at
#' 91.7\% of the classes with events of an attachment linear to in-degree 29
#' and flat beyond (88.4\% at in-degrees 20 to 40, where the bias is
#' largest; the standard-error intervals alone 87.5\% and 82.3\%, the
#' replicates' quantiles 73.4\% and 52.5\%) and at 92.5\% of power laws. It
#' need not hold the estimate: where the penalty bends the estimate away
#' from the data, the band is moved back. It stays below 95\% at a bend
#' because the replicates are drawn from the fitted shape, already smoothed,
#' whose curvature, and so the penalty's bias, is smaller than the true
#' shape's: the bias is underestimated where it matters most. A smaller
#' \code{lambda} shrinks the bias and widens the intervals.
#'
#' \code{plot} draws error bars
#' \eqn{\hat A_j \exp(\pm z\, \mathrm{se}_j / \hat A_j)}{A_j exp(+-z se_j / A_j)},
#' the interval of \eqn{\ln A_j}{ln A_j} by the delta method, which stays positive
#' on the log axis.
#'
#' @section Printing and plotting:
#' \code{print} says whether the fit stays close to the power law, judged
#' against \eqn{(d + k_0)^\alpha}{(d + k0)^alpha} with the offset estimated
#' jointly (\code{power_offset}; for binned classes, against the power law at
#' the data's offset): a power law at a misplaced offset bends on log axes
#' and would be called a departure. The values and that power law are
#' compared each at its own maximum-likelihood scale (both normalised to a
#' geometric mean of 1, weighted by the events),
#' and the classes where they differ by more than the Bonferroni 95\% bound
#' over the classes with events, in standard errors, are named as runs of
#' in-degrees above or below the line. \code{plot} draws the values at the
#' scale that \code{print}, \code{coef}, \code{confint} and \code{tidy} give
#' them (A = 1 at the reference class, named on the y axis) with the power
#' law at the same event-weighted geometric mean, on log axes labelled by
#' degree (\code{xlim}, if given, is in degrees too), with y limits from
#' the estimates (error bars are cut at them). \code{coef}, \code{confint}
#' and \code{tidy} name each value by its class's in-degree (its lower end
#' for binned classes).
#'
#' \code{logLik} gives \eqn{\ell(\hat A)}{l(A-hat)} (without the penalty) with one
#' degree of freedom per class with events, less one for the normalisation
#' (for \code{0 < lambda < Inf}, the effective degrees of freedom: the trace
#' of \eqn{(\mathrm{diag}(I) + 2\lambda Q)^{-1} \mathrm{diag}(I)}{(diag(I) +
#' 2 lambda Q)^-1 diag(I)} less one, from the free values' number at
#' \code{lambda = 0} to 1, the power law's, as \code{lambda} grows); it is on the same scale as
#' \code{logLik} of \code{estimate_alpha(d)}, which is the same model with
#' \eqn{A_j = k_j^\alpha}{A_j = k_j^alpha}, so the two can be compared by a likelihood-ratio
#' test or by AIC (the power law is nested in this model).
#'
#' @return
#' An object of class \code{"quorvel_attachment"}: a list with
#' \code{values} (\eqn{\hat A_j}{A-hat_j}, one per class), \code{std_error},
#' \code{class_values}, \code{degrees}, \code{class_totals}, \code{reference}
#' (the index of the reference class), \code{lambda} (the penalty's
#' strength used), \code{lambda_grid} (with \code{lambda = NULL}, a data
#' frame of the candidates \code{lambda} and their \code{heldout_loglik};
#' else \code{NULL}), \code{alpha} and \code{alpha_se} (the estimate of
#' \code{estimate_alpha(d)} and its standard error), \code{loglik},
#' \code{penalty} (\eqn{P} at the values), \code{df} (the degrees of
#' freedom of \code{logLik}), \code{iterations},
#' \code{converged}, \code{change} (the largest relative change of the last
#' step), \code{exposures} (\eqn{E_j} at the values), \code{events},
#' \code{offset}, \code{binning}, \code{undirected} (whether the classes are degrees of an undirected network), \code{power_offset} (\code{c(alpha =, offset =)} of the power law with the offset estimated, or \code{NULL}), \code{band} (\code{NULL} without a
#' bootstrap) and \code{call}.
#'
#' @seealso \code{\link{estimate_alpha}}, \code{\link{attachment_data}}
#'
#' @examples
#' d <- attachment_data(growing_network)
#' af <- attachment_function(d)
#' af
#' plot(af, which = 1:2)
#' # The free values, on binned classes where they have a finite maximum.
#' d <- with(growing_network, attachment_data(from, to, time, classes = 20))
#' af <- attachment_function(d, lambda = 0)
#' # The power law against the free values: a likelihood-ratio statistic.
#' 2 * (as.numeric(logLik(af)) - as.numeric(logLik(estimate_alpha(d))))
#' @keywords models
#' @export
attachment_function <- function(d, lambda = NULL, tol = 1e-10, max_iter = 1000,
                                band = c("none", "bootstrap"), B = 200, windows = NULL,
                                ageing = FALSE, age_bins = 30, age_breaks = NULL,
                                age_lambda = 0) {
  call <- match.call()
  if (!is.character(band) || !length(band) || !band[1] %in% c("none", "bootstrap"))
    input_error("band must be \"none\" or \"bootstrap\"", call)
  band <- band[1]
  if (band == "bootstrap" && !is_whole_number(B, 2))
    input_error("B must be a single whole number of at least 2", call)
  if (!is_event_data(d))
    input_error("d must be the result of attachment_data()", call)
  if (!is.null(lambda) && (!is.numeric(lambda) || length(lambda) != 1 || is.na(lambda) ||
                           lambda < 0))
    input_error(paste("lambda must be NULL (chosen by held-out likelihood) or a single number",
                      "of at least 0 (Inf: the power law)"), call)
  if (!is.numeric(tol) || length(tol) != 1 || is.na(tol) || tol < 0)
    input_error("tol must be a single number of at least 0", call)
  if (!is_whole_number(max_iter))
    input_error("max_iter must be a single whole number of at least 1", call)
  clock <- ageing_clock(ageing, call)
  if (!is.null(clock)) {
    if (!is.null(windows) || band == "bootstrap")
      input_error(paste("ageing does not go together with windows or band = \"bootstrap\"",
                        "yet"), call)
    return(attachment_ageing(d, clock, lambda, age_bins, age_breaks, age_lambda, tol, max_iter,
                             call))
  }
  if (!is.null(windows)) {
    if (band == "bootstrap") input_error("windows take band = \"none\"", call)
    return(attachment_windows(d, windows, lambda, tol, max_iter, call))
  }
  ev <- engine_events(d, call)
  if (sum(d$step_events) == 0)
    input_error("there are no events (step_events are all zero), so there is no attachment function to estimate",
                call)
  if (length(d$class_values) < 2)
    input_error(sprintf(paste("d has %d class: the attachment function needs two classes",
                              "or more to compare"), length(d$class_values)), call)
  # The power law is the starting point, the limit lambda = Inf, and the
  # reference line of plot().
  power <- suppressWarnings(estimate_alpha(d))
  alpha <- power$alpha
  grid <- NULL
  if (is.null(lambda)) {
    chosen <- choose_lambda(d, alpha, tol, max_iter, call)
    lambda <- chosen$lambda
    grid <- chosen$grid
  }
  r <- penalised_fit(ev, lambda, d$class_values^alpha, tol, max_iter, call)
  if (!r$converged)
    warn_fit(sprintf(paste("the attachment function did not converge in %d iterations",
                           "(largest relative change %.3g)%s"), r$maps, r$change,
                     if (lambda == 0)
                       paste("; some classes may have no finite estimate: give lambda > 0,",
                             "or bin them with attachment_data(..., classes = )")
                     else ""), call)
  # lambda = Inf is the power law itself; where its search stopped at an
  # end, alpha (and so the fit) is that end, not an estimate.
  if (is.infinite(lambda) && isTRUE(power$at_bound)) {
    warn_fit(sprintf(paste("lambda = Inf is the power law, whose maximum may lie beyond",
                           "alpha = %s (the end of its search): the fit is not an estimate"),
                     format(alpha)), call)
    r$converged <- FALSE
  }
  first <- which(d$class_totals > 0)[1]
  reference <- if (lambda == 0) free_reference(d, r$groups, first) else first
  values <- r$values / r$values[reference]
  errors <- attachment_errors(d, values, r, lambda, power, reference)
  if (lambda == 0) {
    checked <- check_free_values(d, r, reference, tol, call)
    values[checked$unidentified] <- NA
    errors$se[checked$unidentified] <- NA
    r$converged <- checked$converged
  }
  fit <- structure(
    list(values = values, std_error = errors$se, class_values = d$class_values,
         degrees = d$degrees, class_totals = d$class_totals, reference = reference,
         lambda = lambda, lambda_grid = grid, alpha = alpha, alpha_se = std_error(power),
         loglik = if (is.finite(lambda)) r$loglik else as.numeric(logLik(power)),
         penalty = r$penalty, df = errors$df, iterations = r$maps, converged = r$converged,
         change = r$change, exposures = r$exposures, events = sum(d$step_events),
         offset = d$offset, binning = d$binning, undirected = is_undirected(d), band = NULL,
         power_offset = offset_power_law(d, call), call = call),
    class = "quorvel_attachment")
  if (band == "bootstrap") fit$band <- bootstrap_band(fit, d, ev, r$values, tol, B, call)
  fit
}

# The pointwise 95% band of the values from B replicates whose events were
# redrawn from the fit, keeping the observed schedule, each refitted at the
# fit's lambda; on the log scale, each replicate centred to an
# event-weighted mean of 0 (the scale the likelihood leaves free), then
# returned at the fit's normalisation.
bootstrap_band <- function(fit, d, ev, values, tol, B, call) {
  # Two 32-bit halves of each replicate's seed, from R's generator, so that
  # set.seed() reproduces the band.
  seeds <- floor(stats::runif(2 * B) * 4294967296)
  # The replicates' totals redrawn a batch at a time, of at most 256 MB
  # (a replicate is a double per class, 10 MB at 1e7 edges): the same
  # draws, each from its own seed, without a classes x B matrix beside
  # the replicates' values.
  batch <- max(1, min(B, floor(2^25 / length(values))))
  done <- progress_bar("Bootstrap band", B, call)
  totals <- NULL
  logs <- vapply(seq_len(B), function(b) {
    done(b - 1)
    at <- (b - 1) %% batch
    if (at == 0) {
      reps <- b:min(B, b + batch - 1)
      totals <<- engine_call(quorvelnet::qn_redraw(ev, values,
                                                   seeds[as.vector(rbind(2 * reps - 1, 2 * reps))]),
                             call)
    }
    e <- ev
    e$class_totals <- totals[, at + 1]
    e$checksum <- NULL  # the redrawn totals are not the data's
    a <- if (is.infinite(fit$lambda)) {
      alpha <- engine_call(quorvelnet::qn_fit(e), call)$alpha
      d$class_values^alpha
    } else {
      suppressWarnings(penalised_fit(e, fit$lambda, values, max(tol, 1e-7), 1000, call))$values
    }
    centre_logs(safe_log(a), event_weights(a, e$class_totals))
  }, numeric(length(values)))
  here <- centred_logs(fit)$values
  q <- engine_call(quorvelnet::qn_row_quantiles(matrix(logs, length(values)),
                                                 c(0.025, 0.5, 0.975)), call)
  # The penalty's bias, as the bootstrap sees it: the replicates' median of
  # ln A less the estimate's, relative to the reference (whose value is 1
  # by definition).  The band is the standard-error interval of ln A moved
  # by it: the replicates redraw around the penalised fit and share its
  # bias, so their own quantiles sit on the wrong side of a bend.
  bias <- q[, 2] - here
  bias <- bias - bias[fit$reference]
  z <- stats::qnorm(0.975)
  rel <- fit$std_error / fit$values
  shift <- log(fit$values) - here
  data.frame(lower = fit$values * exp(-bias - z * rel), upper = fit$values * exp(-bias + z * rel),
             bias = bias, replicate_lower = exp(q[, 1] + shift),
             replicate_upper = exp(q[, 3] + shift), level = 0.95, B = B)
}

# What the free values' iteration cannot see for itself.  Identification:
# classes that share no step with the reference class's group (directly or
# through other classes) have no common scale with it, and a reference group
# of one class identifies nothing; their values are NA, with a warning.
# Convergence: a step below tol is not a maximum when the likelihood still
# rises, as it does towards values that grow without bound (each step's
# change then shrinks like 1 / iteration); so the iteration counts as
# converged only where the Newton step of each identified class on the log
# scale, |Z_j - A_j E_j| / (A_j E_j - A_j^2 sum_t m_t n_tj^2 / D_t^2), is
# below max(sqrt(tol), 1e-4).
# The free values' reference class, in the identified group (classes tied
# by shared steps) that holds the most events: the first class with events
# where it is in that group, else the group's class with the most events.
# The first class with events can be alone in its group: undirected,
# degree 1 has events only at the first step, where it is the only class,
# and every other class would be marked unidentified.
free_reference <- function(d, groups, first) {
  held <- !is.na(groups) & d$class_totals > 0
  if (!any(held)) return(first)
  events <- tapply(d$class_totals[held], groups[held], sum)
  best <- as.numeric(names(events)[which.max(events)])
  if (isTRUE(groups[first] == best)) return(first)
  members <- which(held & groups == best)
  members[which.max(d$class_totals[members])]
}

check_free_values <- function(d, r, reference, tol, call) {
  g <- r$groups
  unidentified <- !is.na(g) & g != g[reference]
  if (sum(g == g[reference], na.rm = TRUE) < 2) unidentified <- !is.na(g)
  if (all(unidentified[!is.na(g)]))
    warn_fit(paste("the free values are not identified: no two classes with events share a",
                   "step, so their ratios are not determined; give lambda > 0"), call)
  else if (any(unidentified))
    warn_fit(sprintf(paste("the free values of %d of the %d classes with events are not",
                           "identified: they share no step with the reference class or the",
                           "classes tied to it; give lambda > 0"),
                     sum(unidentified), sum(!is.na(g))), call)
  converged <- r$converged
  use <- !is.na(g) & !unidentified
  if (converged && any(use)) {
    a <- r$values[use]
    info <- a * r$exposures[use] - a^2 * r$information_terms[use]
    newton <- ifelse(info > 0, abs(d$class_totals[use] - a * r$exposures[use]) / info, Inf)
    largest <- max(newton)
    if (largest > max(sqrt(tol), 1e-4)) {
      converged <- FALSE
      warn_fit(sprintf(paste("the attachment function's steps fell below tol, but the",
                             "likelihood still rises (a Newton step of %.3g on the log scale):",
                             "some classes may have no finite estimate; give lambda > 0"),
                       largest), call)
    }
  }
  list(unidentified = unidentified, converged = converged)
}

# The values at one lambda from `start` (K positive values): lambda = 0 the
# free values, lambda = Inf the power law `start` itself (evaluated, not
# iterated), and in between the penalised iteration.
penalised_fit <- function(ev, lambda, start, tol, max_iter, call) {
  power_law <- is.infinite(lambda)
  r <- engine_call(quorvelnet::qn_attachment(ev, start / max(start), tol,
                                             if (power_law) 0 else max_iter,
                                             if (power_law) 0 else lambda), call)
  if (power_law) {
    r$values <- start / max(start)
    r$converged <- TRUE
    r$change <- 0
  }
  r
}

# Standard errors of the values, each as if the others were known: from the
# diagonal of the observed information of l (lambda = 0), of the penalised
# objective l - lambda P (0 < lambda < Inf), and for the power law the
# delta method on alpha.  With them the degrees of freedom: the free values
# less one for the normalisation; for the penalised fit the effective
# number, the trace of (diag(I) + 2 lambda Q)^-1 diag(I) less one (from the
# classes' free values at lambda = 0 down to the power law's 1 as lambda
# grows; the diagonal I stands for the information, as in the errors).
attachment_errors <- function(d, values, r, lambda, power, reference = which(d$class_totals > 0)[1]) {
  free <- d$class_totals > 0
  if (is.finite(lambda)) {
    full <- full_information_errors(d, values, r, lambda, reference)
    if (!is.null(full)) return(full)
  }
  if (lambda == 0) {
    # The engine's values and information terms are at the scale where the
    # first class with events is 1; at the reference's scale, values / c,
    # the terms (sums of m_t n_tj^2 / D_t^2) are c^2 times theirs.
    first <- which(free)[1]
    scale <- if (reference == first) 1 else (r$values[reference] / r$values[first])^2
    info <- d$class_totals / values^2 - r$information_terms * scale
    se <- ifelse(free & info > 0, 1 / sqrt(pmax(info, 0)), NaN)
    se[!free | seq_along(se) == reference] <- NA
    return(list(se = se, df = sum(free) - 1))
  }
  x <- log(d$class_values)
  if (is.infinite(lambda)) {
    se <- values * abs(x - x[which(free)[1]]) * std_error(power)
    se[which(free)[1]] <- NA
    return(list(se = se, df = 1))
  }
  diagonal <- penalised_diagonal(d, r, lambda)
  v <- diagonal$variances
  se <- rep(NaN, length(v))
  ok <- is.finite(v) & v > 0
  se[ok] <- values[ok] * sqrt(v[ok])
  # The reference's value is 1 by definition: no error of its own.
  se[reference] <- NA
  lost <- which(is.nan(se) & free)
  if (length(lost))
    warn_fit(sprintf(paste("%d classes with events (in-degrees %s to %s) have no standard error:",
                           "their penalised information is not positive to the precision of",
                           "the computation"), length(lost), format(d$degrees[min(lost)]),
                     format(d$degrees[max(lost)])), sys.call(-1))
  list(se = se, df = diagonal$df)
}

# The penalised fit's information by its diagonal: on the log scale the
# diagonal of -d2 l / dtheta^2 is A_j E_j - A_j^2 sum_t m_t n_tj^2 / D_t^2
# (scale-free products); with the penalty's 2 lambda Q, whose band ties each
# class to its neighbours, the variance of theta_j is taken as the diagonal
# element of (diag(info) + 2 lambda Q)^-1, and the effective degrees of
# freedom as the trace of (diag(info) + 2 lambda Q)^-1 diag(info), less one
# for the normalisation.
penalised_diagonal <- function(d, r, lambda) {
  a <- r$values
  info <- pmax(a * r$exposures - a^2 * r$information_terms, 0)
  # Values so extreme that the products overflow (an exponent at its search
  # bound on a tiny network) carry no usable information: counted as none.
  info[!is.finite(info)] <- 0
  v <- quorvelnet::qn_penalised_variances(d$class_values, lambda, info)
  list(variances = v, df = max(1, sum(info * v, na.rm = TRUE) - 1))
}

# The standard errors from the full observed information with the
# reference's value fixed, where the information matrix is affordable
# (K^3 / 3 + changes K at most 1e9: some 1400 classes or fewer): on the log
# scale the information is diag(A E) - M (qn_cooccupancy(), the
# competition between classes that share steps) plus 2 lambda Q, and the
# variances are the diagonal of the inverse of its block without the
# reference (for the free values, over the classes of the reference's
# identified group).  NULL where it is not affordable or not positive
# definite: the caller uses the diagonal of the information instead.
full_information_errors <- function(d, values, r, lambda, reference) {
  K <- length(d$class_values)
  # About K^3 / 3 for the inverse and K per change for M: at most 1e9,
  # about a second.
  if (K^3 / 3 + as.numeric(length(d$changes)) * K > 1e9) return(NULL)
  a <- r$values
  a[!is.finite(a) | a < 0] <- 0
  if (lambda == 0) {
    keep <- d$class_totals > 0 & !is.na(r$groups) & r$groups == r$groups[reference] & a > 0
  } else {
    keep <- a > 0
  }
  keep[reference] <- FALSE
  if (!any(keep)) return(NULL)
  call <- sys.call(-1)
  M <- engine_call(quorvelnet::qn_cooccupancy(engine_events(d, call), a), call)
  H <- diag(a * r$exposures, K) - M
  if (lambda > 0) H <- H + 2 * lambda * penalty_matrix(log(d$class_values))
  V <- tryCatch(chol2inv(chol(H[keep, keep, drop = FALSE])), error = function(e) NULL)
  if (is.null(V)) return(NULL)
  se <- rep(NA_real_, K)
  v <- diag(V)
  se[keep] <- ifelse(v > 0, values[keep] * sqrt(pmax(v, 0)), NaN)
  # The degrees of freedom as the diagonal route counts them (logLik's df
  # and anova()'s tests keep their meaning).
  df <- if (lambda == 0) sum(d$class_totals > 0) - 1 else penalised_diagonal(d, r, lambda)$df
  list(se = se, df = df)
}

# The rows of B, the second divided differences over x (K - 2 rows of
# three entries, at columns i, i + 1 and i + 2): the roughness penalty is
# P(theta) = |B theta|^2 = theta' Q theta, Q = B'B.
penalty_rows <- function(x) {
  K <- length(x)
  left <- x[2:(K - 1)] - x[1:(K - 2)]
  right <- x[3:K] - x[2:(K - 1)]
  span <- x[3:K] - x[1:(K - 2)]
  b <- cbind(1 / (left * span), 0, 1 / (right * span))
  b[, 2] <- -(b[, 1] + b[, 3])
  b
}

# Q = B'B, dense and pentadiagonal: the sum of the rows' outer products,
# added position by position.
penalty_matrix <- function(x) {
  K <- length(x)
  Q <- matrix(0, K, K)
  if (K < 3) return(Q)
  b <- penalty_rows(x)
  i <- seq_len(K - 2)
  for (u in 1:3) for (v in 1:3) {
    at <- cbind(i + u - 1, i + v - 1)
    Q[at] <- Q[at] + b[, u] * b[, v]
  }
  Q
}

# The diagonal of Q = B'B.
penalty_diagonal <- function(x) {
  K <- length(x)
  q <- numeric(K)
  if (K < 3) return(q)
  b <- penalty_rows(x)
  q[1:(K - 2)] <- q[1:(K - 2)] + b[, 1]^2
  q[2:(K - 1)] <- q[2:(K - 1)] + b[, 2]^2
  q[3:K] <- q[3:K] + b[, 3]^2
  q
}

# The event statistics of the held-out split's steps (d$holdout): the
# changes and events of its first steps, with its class totals.
split_events <- function(d) {
  S <- d$holdout$steps
  first <- seq_len(S)
  list(changes = d$changes[seq_len(d$change_start[S + 1])],
       change_start = d$change_start[c(first, S + 1)],
       step_events = d$step_events[first], class_values = d$class_values,
       class_totals = d$holdout$class_totals)
}

# Values a outside the classes seen[1] ... seen[2] continued from the end
# value at the power law's slope: a_j = a_end (k_j / k_end)^slope.
continue_tails <- function(a, k, seen, slope) {
  K <- length(a)
  if (seen[2] < K) {
    j <- (seen[2] + 1):K
    a[j] <- a[seen[2]] * (k[j] / k[seen[2]])^slope
  }
  if (seen[1] > 1) {
    j <- seq_len(seen[1] - 1)
    a[j] <- a[seen[1]] * (k[j] / k[seen[1]])^slope
  }
  a
}

# lambda by held-out likelihood: fit on the steps that hold the first 75 %
# of the events at each lambda of a grid from nearly free to the power law,
# score the events of the remaining steps under each fit, keep the best.
choose_lambda <- function(d, alpha, tol, max_iter, call) {
  split <- d$holdout
  if (is.null(split))
    input_error(paste("d has no held-out split (it was made by an older attachment_data()):",
                      "recompute it, or give lambda"), call)
  steps <- length(d$step_events)
  if (split$steps < 1 || split$steps >= steps)
    input_error(sprintf(paste("lambda cannot be chosen by held-out likelihood from %d step",
                              "with events: give lambda"), steps), call)
  check_node_checksum(d, call)
  train <- split_events(d)
  held_totals <- d$class_totals - split$class_totals
  ev <- engine_events(d, call)
  a_train <- engine_call(quorvelnet::qn_fit(train), call)$alpha
  # Classes beyond those with events in the fitted steps (first reached
  # after the cut) have values the penalty extrapolates, linearly in ln k
  # from the end of the data, which can reach 1e-24 or 1e3 and rule the
  # score.  Every candidate is scored with the values there continued from
  # its last (first) such class at the slope of the fitted steps' power
  # law, so that the comparison rests on the classes the fits saw.
  seen <- range(which(split$class_totals > 0))
  heldout <- function(a) {
    a <- continue_tails(a, d$class_values, seen, a_train)
    used <- held_totals > 0
    if (any(a[used] <= 0)) return(-Inf)
    sum(held_totals[used] * log(a[used])) -
      engine_call(quorvelnet::qn_log_totals(ev, a, split$steps + 1), call)
  }
  # A candidate's fit from `start`, or NULL where its iteration does not
  # settle within max_iter: its values are not the maximum the score would
  # judge (the candidate is left out, NA).  The held-out scores compare fits
  # that differ by far more than a relative 1e-7 in their values, so the
  # candidates stop there.
  candidate <- function(lam, start) {
    r <- suppressWarnings(penalised_fit(train, lam, start, max(tol, 1e-7), max_iter, call))
    if (!isTRUE(r$solved) || !isTRUE(r$converged) || !all(is.finite(r$values)) ||
        any(r$values <= 0)) NULL else r
  }
  lambdas <- lambda_grid(d)
  score <- rep(NA_real_, length(lambdas))
  start <- d$class_values^a_train
  score[length(lambdas)] <- heldout(start / max(start))
  # From the power law down to nearly free values, each fit starting from
  # the one before.
  done <- progress_bar("Choosing lambda", length(lambdas) - 1, call)
  for (i in rev(seq_len(length(lambdas) - 1))) {
    done(length(lambdas) - 1 - i)
    r <- candidate(lambdas[i], start)
    if (is.null(r)) next
    score[i] <- heldout(r$values)
    start <- r$values
  }
  # A best candidate at the smallest lambda leaves the maximum below the
  # grid: it grows by factors of 10, at most three, while the smallest
  # stays best (each a fit from the one above it).
  for (more in 1:3) {
    best <- which.max(score)
    if (best != 1 || !is.finite(score[1])) break
    lam <- lambdas[1] / 10
    r <- candidate(lam, start)
    lambdas <- c(lam, lambdas)
    score <- c(if (is.null(r)) NA_real_ else heldout(r$values), score)
    if (is.null(r)) break
    start <- r$values
  }
  best <- which.max(score)
  if (best == 1 && length(lambdas) > 1)
    warn_fit(sprintf(paste("held-out events score best at lambda = %s, the smallest candidate:",
                           "a smaller lambda (nearer the free values) may score better still"),
                     format(lambdas[1], digits = 3)), call)
  list(lambda = lambdas[best],
       grid = data.frame(lambda = lambdas, heldout_loglik = score))
}

# The candidates: Inf and nine values a factor 10 apart, around the lambda
# at which the penalty's curvature 2 lambda Q_jj equals the information Z_j
# of a typical event's class: the median of Z_j / Q_jj over the events (a
# hub that climbs through thousands of closely spaced classes, one event
# each, does not move it as it would move a mean).
lambda_grid <- function(d) {
  q <- penalty_diagonal(log(d$class_values))
  use <- d$class_totals > 0 & q > 0
  ratio <- (d$class_totals / q)[use]
  z <- d$class_totals[use]
  o <- order(ratio)
  scale <- if (any(use)) ratio[o][which(cumsum(z[o]) >= sum(z) / 2)[1]] else 1
  c(signif(scale * 10^seq(-3, 5), 3), Inf)
}

#' @rdname attachment_function
#' @export
print.quorvel_attachment <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(if (x$lambda == 0) "Nonparametric attachment function (maximum likelihood)\n\n"
      else "Attachment function (maximum penalised likelihood)\n\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("lambda: ", format(x$lambda, digits = 3),
      if (!is.null(x$lambda_grid))
        sprintf(", chosen by held-out likelihood from %d candidates", nrow(x$lambda_grid)),
      if (is.infinite(x$lambda)) " (the power law)" else if (x$lambda == 0) " (free values)",
      "\n", sep = "")
  shown <- x$class_totals > 0
  cat(sum(shown), " of ", length(shown), " classes with events; A = 1 at ",
      if (isTRUE(x$undirected)) "degree " else "in-degree ", format(x$degrees[x$reference]),
      " (class value ", format(x$class_values[x$reference]), ")\n", sep = "")
  if (is.finite(x$lambda))
    cat(if (x$converged) "converged" else "not converged", " in ", x$iterations,
        " iterations (largest relative change ", format(x$change, digits = 2), ")\n",
        sep = "")
  cat("log-likelihood: ", format(x$loglik, digits = digits + 3), "; power law alpha = ",
      format(x$alpha, digits = digits), "\n", sep = "")
  cat(strwrap(departure(x)), sep = "\n")
  cat("\n")
  tab <- data.frame(class_value = x$class_values, events = x$class_totals,
                    A = x$values, std.error = x$std_error)
  n <- nrow(tab)
  rows <- if (n > 12) c(1:6, (n - 5):n) else seq_len(n)
  print(format(tab[rows, ], digits = digits), row.names = FALSE)
  if (n > 12) cat("(the first and last 6 of ", n, " classes)\n", sep = "")
  invisible(x)
}

# The power law with the offset estimated, (degree + k0)^alpha, that print()
# judges the values against (a power law at a misplaced offset bends on
# log axes and would be called a departure): c(alpha =, offset =), or NULL
# for binned classes or where the offset's fit fails.
offset_power_law <- function(d, call) {
  if (!is.null(d$binning$classes) || !is.numeric(d$degrees)) return(NULL)
  f <- tryCatch(suppressWarnings(estimate_offset(d, call)), error = function(e) NULL)
  if (is.null(f) || !is.finite(f$alpha) || !is.finite(f$offset)) return(NULL)
  c(alpha = f$alpha, offset = f$offset)
}

# ln A and the power law's alpha ln k, both centred to an event-weighted
# mean of 0: each at its own maximum-likelihood scale, which the likelihood
# leaves free.
centred_logs <- function(x) {
  w <- event_weights(x$values, x$class_totals)
  list(values = centre_logs(safe_log(x$values), w),
       power_law = centre_logs(x$alpha * log(x$class_values), w))
}

# The weights of the centring: each class's events, where its value is
# positive.
event_weights <- function(a, totals) ifelse(totals > 0 & a > 0, totals, 0)

# l less its mean weighted by w (NA entries, of weight 0, left out).
centre_logs <- function(l, w) l - sum(w * l, na.rm = TRUE) / sum(w)

safe_log <- function(a) ifelse(a > 0, log(a), NA)

# In words: where the values stand off the power law by more than the
# Bonferroni 95% bound of their standard errors, over the classes with
# events, as runs of consecutive classes on one side.
departure <- function(x) {
  if (is.infinite(x$lambda))
    return("The fit is the power law itself: no penalised shape scored better on held-out events.")
  logs <- centred_logs(x)
  degree <- if (isTRUE(x$undirected)) "degree" else "in-degree"
  law <- paste0("the power law k^", format(x$alpha, digits = 3))
  k0 <- x$power_offset
  if (!is.null(k0)) {
    # Against (degree + k0)^alpha with both estimated.
    w <- event_weights(x$values, x$class_totals)
    logs$power_law <- centre_logs(k0[["alpha"]] * log(x$degrees + k0[["offset"]]), w)
    law <- sprintf("the power law (%s + %s)^%s (offset and alpha estimated)", degree,
                   format(k0[["offset"]], digits = 3), format(k0[["alpha"]], digits = 3))
  }
  use <- which(x$class_totals > 0 & is.finite(x$std_error) & x$std_error > 0 &
                 is.finite(logs$power_law))
  if (!length(use)) return("No class has a standard error to compare the power law with.")
  z <- (logs$values[use] - logs$power_law[use]) / (x$std_error[use] / x$values[use])
  bound <- stats::qnorm(1 - 0.025 / length(use))
  off <- which(abs(z) > bound)
  if (!length(off))
    return(sprintf(paste("The fit stays close to %s: within %.2f standard errors",
                         "(the Bonferroni 95%% bound over %d classes) at every class with events."),
                   law, bound, length(use)))
  side <- sign(z[off])
  run <- cumsum(c(1, diff(off) != 1 | diff(side) != 0))
  parts <- vapply(split(seq_along(off), run), function(i) {
    lo <- x$degrees[use[off[min(i)]]]
    hi <- x$degrees[use[off[max(i)]]]
    sprintf("%s it at %s%s", if (side[i[1]] > 0) "above" else "below", degree,
            if (lo == hi) paste0(" ", format(lo)) else paste0("s ", format(lo), " to ", format(hi)))
  }, character(1))
  more <- length(parts) > 4
  sprintf(paste("The fit departs from %s (beyond %.2f standard errors, the",
                "Bonferroni 95%% bound over %d classes): %s%s."),
          law, bound, length(use), paste(utils::head(parts, 4), collapse = "; "),
          if (more) sprintf("; and %d more runs of classes", length(parts) - 4) else "")
}

#' @rdname attachment_function
#' @export
logLik.quorvel_attachment <- function(object, ...) {
  df <- if (object$lambda == 0) as.integer(round(object$df)) else object$df
  structure(object$loglik, df = df, nobs = object$events, class = "logLik")
}

#' @rdname attachment_function
#' @export
coef.quorvel_attachment <- function(object, ...) {
  stats::setNames(object$values, format(object$degrees, trim = TRUE))
}

# The interval of each value that plot() draws and tidy() reports:
# A exp(+-z se / A), the delta-method interval of ln A.
attachment_bounds <- function(x, level) {
  z <- stats::qnorm((1 + level) / 2)
  rel <- x$std_error / x$values
  list(lower = x$values * exp(-z * rel), upper = x$values * exp(z * rel))
}

#' @rdname attachment_function
#' @export
plot.quorvel_attachment <- function(x, level = 0.95, which = 1, ...) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) || level <= 0 || level >= 1)
    input_error("level must be a single number between 0 and 1", sys.call())
  if (!is.numeric(which) || length(which) == 0 || !all(which %in% 1:2))
    input_error("which must be 1 (the values), 2 (the held-out likelihood against lambda) or both",
                sys.call())
  which <- unique(which)
  if (length(which) > 1) {
    old <- graphics::par(mfrow = c(1, length(which)))
    on.exit(graphics::par(old))
  }
  for (panel in which) {
    if (panel == 1) plot_values(x, level, ...) else plot_lambda_grid(x, ...)
  }
  invisible(x)
}

# The values at the fit's own scale (A = 1 at the reference class, as
# print(), coef() and tidy() give them) and the power law at the same
# event-weighted geometric mean, against the class value on log axes
# labelled by degree (xlim is given in degrees); y limits from the
# estimates and the power law only, so that no unbounded error bar sets
# them; classes without a finite estimate marked on the x axis.
plot_values <- function(x, level, ...) {
  logs <- centred_logs(x)
  finite <- is.finite(logs$values)
  k <- x$class_values
  a <- x$values
  # ln A less its centred logs is one constant over the finite values.
  shift <- (log(a) - logs$values)[finite][1]
  law <- exp(logs$power_law + shift)
  rel <- stats::qnorm((1 + level) / 2) * x$std_error / x$values
  lower <- a * exp(-rel)
  upper <- a * exp(rel)
  yl <- range(c(a[finite], law[finite]))
  yl <- exp(log(yl) + c(-0.15, 0.15) * max(diff(log(yl)), log(2)))
  xl <- drawable_range(range(k))
  shift_x <- if (is.null(x$offset)) 1 else x$offset
  dots <- list(...)
  if (!is.null(dots$xlim)) dots$xlim <- dots$xlim + shift_x
  degree <- if (isTRUE(x$undirected)) "degree" else "in-degree"
  defaults <- list(x = k[finite], y = a[finite], log = "xy", xlim = xl, ylim = yl, pch = 19,
                   cex = 0.6, xaxt = "n", xlab = degree,
                   ylab = sprintf("attachment value (1 at %s %s)", degree,
                                  format(x$degrees[x$reference])),
                   main = sprintf("lambda = %s; power law alpha = %.3g",
                                  format(x$lambda, digits = 3), x$alpha))
  do.call(graphics::plot, utils::modifyList(defaults, dots))
  degree_axis(x$degrees, x$offset)
  # A bar shorter than 1/500 of the y axis (a power law's, whose standard
  # errors are tiny at the busy classes, or one clipped to an axis limit)
  # is left out: graphics::arrows() skips it with a warning of its own.
  low_end <- pmax(lower, yl[1])
  high_end <- pmin(upper, yl[2])
  bars <- finite & is.finite(low_end) & is.finite(high_end) &
    log(high_end / low_end) > diff(log(yl)) / 500
  bars[is.na(bars)] <- FALSE
  if (any(bars))
    graphics::arrows(k[bars], low_end[bars], k[bars], high_end[bars],
                     angle = 90, code = 3, length = 0.02, col = "grey50")
  if (any(!finite)) graphics::rug(k[!finite], col = "grey40")
  o <- order(k)
  if (!is.null(x$band)) {
    # The bootstrap band, at the fit's scale as the values.
    lo <- x$band$lower[o]
    hi <- x$band$upper[o]
    ok <- is.finite(lo) & is.finite(hi)
    graphics::polygon(c(k[o][ok], rev(k[o][ok])), c(pmax(lo[ok], yl[1]), rev(pmin(hi[ok], yl[2]))),
                      col = grDevices::adjustcolor("steelblue", 0.25), border = NA)
  }
  graphics::lines(k[o], law[o], col = "red")
}

# Whole in-degrees 0, 1, 2, 5, 10, 20, 50, ... within the range.
degree_ticks <- function(range) {
  steps <- as.vector(outer(c(1, 2, 5), 10^(0:12)))
  t <- c(0, steps)
  t[t >= range[1] & t <= range[2]]
}

# The x axis of a plot against class values, labelled by in-degree at
# class value = in-degree + offset (1 when the fit does not say).
degree_axis <- function(degrees, offset) {
  ticks <- degree_ticks(range(degrees))
  graphics::axis(1, at = ticks + (if (is.null(offset)) 1 else offset),
                 labels = format(ticks, scientific = FALSE, trim = TRUE))
}

# A positive range that log axes can draw: one of a single value (to
# rounding) is widened to half and twice it.
drawable_range <- function(r) if (r[2] <= r[1] * (1 + 1e-10)) r * c(0.5, 2) else r

# The held-out log-likelihood of each candidate lambda, Inf drawn at the
# right beyond the finite ones, the chosen one marked.
plot_lambda_grid <- function(x, ...) {
  g <- x$lambda_grid
  if (is.null(g))
    input_error("plot(which = 2) needs lambda chosen by held-out likelihood (lambda = NULL)",
                sys.call(-1))
  finite <- is.finite(g$lambda)
  at <- log10(g$lambda)
  at[!finite] <- max(at[finite]) + 1.5
  y <- g$heldout_loglik
  ok <- is.finite(y)
  defaults <- list(x = at[ok], y = y[ok], type = "b", pch = 19, xaxt = "n",
                   xlab = "lambda (Inf: the power law)", ylab = "held-out log-likelihood",
                   main = "Held-out log-likelihood against lambda")
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  graphics::axis(1, at = at[finite], labels = format(g$lambda[finite], digits = 2))
  if (any(!finite)) {
    # A separate call, so that the power law's label is never dropped for
    # overlapping a finite one; a dotted line marks the break in the axis.
    graphics::axis(1, at = at[!finite], labels = "Inf")
    graphics::abline(v = at[!finite] - 0.75, lty = 3, col = "grey60")
  }
  chosen <- which(g$lambda == x$lambda)
  graphics::points(at[chosen], y[chosen], pch = 1, cex = 2, col = "red")
}
