#' Maximum-likelihood estimate of the attachment exponent
#'
#' @description
#' Estimates the exponent \eqn{\alpha}{alpha} of a preferential-attachment model in
#' which each event of step \eqn{t} selects a member of class \eqn{j} with
#' probability proportional to \eqn{k_j^\alpha}{k_j^alpha}, from the model's sufficient
#' statistics.
#'
#' @param class_totals numeric vector: \eqn{Z_j}, the events received by class
#'   \eqn{j} over all steps, one per class. Alternatively the result of
#'   \code{\link{attachment_data}} (or any list with the four elements named as
#'   these arguments), with the other arguments missing.
#' @param class_sizes numeric matrix with one row per step and one column per
#'   class: \eqn{n_{tj}}{n_tj}, the members of class \eqn{j} present at step \eqn{t}.
#' @param step_events numeric vector: \eqn{m_t}, the events at step \eqn{t}, one
#'   per row of \code{class_sizes}.
#' @param class_values numeric vector: the class values \eqn{k_j}, positive and
#'   finite (for in-degree classes, in-degree + 1).
#' @param offset for the result of \code{\link{attachment_data}} only:
#'   \code{NULL} (the offset the data were made with), a positive number (the
#'   class values become in-degree + \code{offset}; 0 where every in-degree
#'   is 1 or more), or \code{"estimate"},
#'   to estimate the offset jointly with \eqn{\alpha}{alpha} (see The offset).
#' @param windows for the result of \code{\link{attachment_data}} only:
#'   \code{NULL} (one estimate), a number W of windows of about equal numbers
#'   of events, or break times of the kind of the data's times (numbers,
#'   \code{Date}, \code{POSIXct}); see Alpha over time. A single number is
#'   always a count: one break time on numeric times is given as
#'   \code{I(750)}.
#' @param ageing for the result of \code{\link{attachment_data}} only:
#'   \code{FALSE} (attachment by degree alone), \code{TRUE} or \code{"age"}
#'   (by degree and the node's age), or \code{"recency"} (by degree and the
#'   time since the node last received an edge); see Ageing.
#' @param age_bins with \code{ageing}, the number of bins of the clock
#'   (1 to 64; default bins are spaced evenly in its logarithm).
#' @param age_breaks with \code{ageing}, \code{NULL} (default bins) or the
#'   starts of the bins after the first, increasing positive numbers in the
#'   units of the times (days for dates, seconds for date-times).
#' @param age_lambda with \code{ageing}: the penalty on the roughness of
#'   \eqn{\ln g}{ln g}, 0 (the default: the bins' values free), a positive
#'   number, \code{Inf} (a power law of the clock, one exponent) or
#'   \code{NULL} (chosen by held-out likelihood); see Ageing.
#'
#' @details Up to terms free of \eqn{\alpha}{alpha} the log-likelihood is
#' \deqn{\ell(\alpha) = \alpha \sum_j Z_j \ln k_j - \sum_t m_t \ln \sum_j
#' n_{tj} k_j^\alpha.}{l(alpha) = alpha sum_j Z_j ln k_j - sum_t m_t ln sum_j n_tj k_j^alpha.}
#' The score \eqn{d\ell/d\alpha}{dl/dalpha} is solved on \eqn{[-2, 2]} with Brent's method
#' (tolerance \eqn{2^{-52}}{2^(-52)}, at most 500 iterations), and the variance is the
#' reciprocal of the observed information \eqn{-d^2\ell/d\alpha^2}{-d^2l/dalpha^2} at the root.
#'
#' Given the result of \code{\link{attachment_data}}, the estimate comes
#' from its event statistics without forming the class-size matrix, and is
#' not bound to \eqn{[-2, 2]}: when the search stops at an end of it, the
#' maximum is sought again in \eqn{[-20, 20]} (see Computation).
#'
#' Before the computation the arguments are checked for what would otherwise
#' give a number without meaning: class values that are not positive and
#' finite, negative counts, lengths that do not match the number of classes
#' (\code{length(class_values)}) or steps (\code{nrow(class_sizes)}), data
#' without any event, and statistics that no network can give: class totals
#' whose sum differs from the number of events (by more than \eqn{10^{-9}}{10^(-9)}
#' relative), a class with events but without members at any step, a step
#' with events but without members, and infinite counts; on event
#' statistics (a \code{"quorvel_data"} edited by hand), class values that
#' are not positive and finite and class totals or step events that are
#' \code{NA}, infinite or negative. These checks raise an error of class
#' \code{"quorvel_input_error"} whose message names the argument. Arguments that
#' cannot be used as numbers at all, and a \code{class_sizes} that is not a
#' matrix, raise the native routine's own errors (class \code{"C++Error"}, for
#' example \code{"Not a matrix."}).
#'
#' A warning of class \code{"quorvel_fit_warning"} is given when the maximum
#' lies beyond the search interval (\code{"the maximum may lie outside
#' [-2, 2]"}, judged by the score's sign at the bracket's ends, for the
#' matrix route, and \code{"... [-20, 20]"} for event statistics when the
#' estimate reaches an end of the wider interval): the likelihood keeps
#' increasing beyond the end the estimate stopped at, and the profile
#' interval and the likelihood-ratio tests of \code{summary} are then
#' \code{NA} (with a warning), since a drop measured from there would be
#' wrong; also when the observed information is not positive and
#' finite, and when no step holds members of two classes with different values
#' (\code{"alpha is not identifiable from these data: ..."}): the likelihood
#' is then flat in \eqn{\alpha}{alpha}, and the estimate and its variance mean
#' nothing.
#'
#' @section The offset:
#' For in-degree classes the class value is in-degree + \eqn{k_0}, the
#' offset of \code{\link{attachment_data}}, so that nodes of in-degree 0
#' can be selected. It is part of the model \eqn{A(d) = (d + k_0)^\alpha}{A(d)
#' = (d + k0)^alpha} (the initial attractiveness of a node), and the estimate
#' of \eqn{\alpha}{alpha} moves with it, often by more than its standard error:
#' with a fixed offset, every interval and test of \eqn{\alpha}{alpha} is
#' conditional on it. The log-likelihoods at different offsets are
#' comparable (the same events and nodes).
#'
#' With \code{offset = "estimate"} the joint maximum-likelihood estimate of
#' \eqn{(\alpha, k_0)}{(alpha, k_0)} is found by a trust-region Newton method
#' on \eqn{(\alpha, \ln(k_0 + m))}{(alpha, ln(k_0 + m))}, \eqn{m} the smallest
#' in-degree, from the estimate at the data's offset: each step maximises the
#' quadratic model of the likelihood within a radius that adapts to how well
#' the model predicted the last step, so it also climbs where the likelihood
#' is not concave. One pass over the changes per step (a new \eqn{k_0} is a
#' new vector of class values over the same statistics). It finds a local
#' maximum: on small networks the profile over \eqn{k_0} can have two
#' (\code{plot(fit, which = 3)} shows it). \code{coef()} is then
#' \code{c(alpha =, offset =)}, \code{vcov()} the inverse of the
#' \eqn{2 \times 2}{2 x 2} observed information, and \code{variance} (the Wald
#' interval's) that of \eqn{\hat\alpha}{alpha-hat} with \eqn{k_0} estimated;
#' the profile interval of \eqn{\alpha}{alpha} and the likelihood-ratio tests
#' of \code{summary()} maximise over \eqn{k_0} under each
#' \eqn{\alpha}{alpha}, and \code{logLik()} has 2 degrees of freedom. Binned
#' classes are refused (their values are not in-degree + offset), and so is
#' an offset on the four-argument form.
#'
#' Where every class has an in-degree of 1 or more (an undirected network:
#' a node enters with its first edge), \eqn{k_0 = 0} is a point of the model,
#' \code{offset = 0} may be given, and the estimate may lie there, at the end
#' of the offset's range: \code{print()} says so, and the offset has no
#' standard error (\code{NA}). Elsewhere a likelihood that keeps rising as
#' \eqn{k_0} goes to 0 or to infinity (beyond \eqn{e^{\pm 46}}{e^(+- 46)}), a
#' maximum at the search's limit \eqn{\alpha = \pm 10}{alpha = +-10}, and a
#' likelihood flat at its highest point (information not positive definite)
#' each give a warning of class \code{"quorvel_fit_warning"}.
#'
#' @section Alpha over time:
#' With \code{windows}, the steps are cut into consecutive windows and
#' \eqn{\alpha}{alpha} is estimated in each: W windows of about equal numbers
#' of events (each step joins the window in which its first event falls, so a
#' step is never split), or a window starting at each break time (the steps
#' before the first break form one). Each window's likelihood starts from the
#' class sizes at its first step, so the log-likelihood over all steps is the
#' sum of the windows' at any \eqn{\alpha}{alpha}, and the likelihood-ratio
#' test of one \eqn{\alpha}{alpha} for all windows against one per window
#' has a chi-square distribution of W - 1 degrees of freedom under the
#' first. The windows' class totals come from the nodes' class changes, so
#' the data must have one class per degree (not \code{classes = }). All the
#' estimates come from one preparation of the changes, cut at the windows'
#' first steps: a window's passes read its own steps and the classes it
#' holds, so W windows cost about as much as one estimate more (the
#' windows' class totals, read from the nodes' moves by all threads, and
#' about as many passes over the data as one estimate). With
#' \code{offset = "estimate"} all windows share one offset, estimated under
#' each hypothesis of the test: jointly with one \eqn{\alpha}{alpha} (the
#' fit of \code{estimate_alpha(d, offset = "estimate")}, \code{overall}),
#' and with one \eqn{\alpha}{alpha} per window (the offset that maximises
#' the windows' summed log-likelihood, by a one-dimensional search, a
#' windows fit per point), so that the test is of a changing
#' \eqn{\alpha}{alpha} with the offset free under both; \code{offset} gives
#' the two. A rejection says the model with one \eqn{\alpha}{alpha} does not
#' hold: node fitness, ageing or an offset that changes also make the
#' windows differ. The result is of
#' class \code{"quorvel_alpha_windows"}; see \link{quorvel_alpha_windows}
#' for its methods.
#'
#' @section What the model assumes:
#' A node's chance of receiving an edge depends on its degree alone (fitness,
#' constant over a node's life, enters with \code{\link{estimate_fitness}});
#' its age and the time since it last received an edge play no part, and
#' where they matter \eqn{\alpha}{alpha} absorbs them. The events of a step
#' are independent given the degrees at its start; every edge is an event
#' unless \code{attachment_data(..., repeats = "first")}; and the data hold
#' the network's whole history (a node enters with degree 0 when first seen).
#' The interval and the tests hold under these assumptions only.
#' \code{attachment_function(d)} checks the power law's shape,
#' \code{estimate_alpha(d, windows = )} a constant \eqn{\alpha}{alpha}
#' (a rejection can also come from fitness, the offset or ageing), and
#' \code{estimate_fitness(d)} fitness; \code{summary()} names them.
#'
#' @section Ageing:
#' With \code{ageing}, node \eqn{i} is chosen at step \eqn{t} with
#' probability proportional to \eqn{k_{i}(t)^\alpha g(c_i(t))}{k_i(t)^alpha
#' g(c_i(t))}, where \eqn{c_i(t)} is its clock: its age, the time of step
#' \eqn{t} less its birth (the time it was first seen, or
#' \code{attachment_data(births = )}), or its recency, the time of step
#' \eqn{t} less that of the step in which it last received an edge (its birth
#' if it never did). \eqn{g} is piecewise constant over bins of the clock,
#' \eqn{[0, a_1), [a_1, a_2), \ldots, [a_{B-1}, \infty)}{[0, a_1), [a_1,
#' a_2), ..., [a_(B-1), Inf)}, and 1 in the first. The default bins put
#' \code{age_bins} starts evenly in the logarithm of the clock between its
#' smallest reading above 0 and its largest at the events, and merge a bin
#' without events with its neighbour (its value would be 0). The log-likelihood
#' is concave in \eqn{(\alpha, \ln g)}{(alpha, ln g)} and is maximised by
#' Newton's method with a line search, in one engine call; each pass reads
#' the nodes' class changes in order and keeps each node's bin, in
#' \eqn{O((E + N B) \log N)}{O((E + N B) log N)} time for E edges and N
#' nodes. The result, of class \code{"quorvel_ageing"}, has \code{coef()}
#' (\code{alpha}, then \eqn{\ln g}{ln g} of each bin after the first),
#' \code{vcov()} (the inverse observed information, so that
#' \eqn{\alpha}{alpha}'s variance allows for \eqn{g}), \code{confint()}
#' (Wald), \code{logLik()}, \code{nobs()} and \code{\link{ageing}()}, the
#' table of \eqn{g}; \code{print()} sets \eqn{\alpha}{alpha} beside the fit
#' without ageing and gives the likelihood-ratio test of no ageing
#' (\eqn{g = 1}, on \eqn{B - 1} degrees of freedom); \code{summary()} adds the
#' held-out comparison with the fit without ageing (see
#' \code{\link{quorvel_ageing}}). With \code{age_lambda =
#' Inf}, \eqn{g_b = (c_b / c_1)^{-\beta}}{g_b = (c_b / c_1)^-beta}, \eqn{c_b}
#' the geometric middle of bin \eqn{b}'s clock readings (from the smallest
#' above 0 in the first, to the largest at the events in the last): a power
#' law of the clock with one exponent \eqn{\beta}{beta}, \code{coef()} gives
#' \code{alpha} and \code{beta}, and the test of no ageing is
#' \eqn{\beta = 0}{beta = 0} on one degree of freedom.
#'
#' With \code{0 < age_lambda < Inf}, the fit maximises \eqn{\ell - \lambda
#' P}{l - lambda P}, \eqn{P} the sum of the squared second divided
#' differences of \eqn{\ln g_b}{ln g_b} against \eqn{\ln c_b}{ln c_b} over
#' consecutive bins (as \code{\link{attachment_function}} penalises
#' \eqn{\ln A}{ln A} against \eqn{\ln k}{ln k}): zero for every power law
#' of the clock, so the penalty pulls \eqn{g} towards one, the limit
#' \code{age_lambda = Inf}, and gives every bin a finite value.
#' \code{vcov()} is then the inverse of the penalised information, and the
#' fit's effective number of parameters (\code{edf}, the trace of its
#' product with the likelihood's information) takes the place of the count
#' in \code{logLik()}; the likelihood-ratio test of no ageing has no
#' \eqn{\chi^2}{chi^2} law there and is not given. With \code{age_lambda
#' = NULL} the penalty is chosen by held-out likelihood in the same engine
#' call: the fits on the steps that hold the first 75\% of the events
#' (\code{d$holdout}) at \code{Inf}, nine values a factor 10 apart (from
#' \eqn{10^{-3}}{10^(-3)} to \eqn{10^5}{10^5} times the \eqn{\lambda}{lambda} at
#' which the penalty's curvature at a bin equals its information, the median
#' over the bins) and 0, each starting from the one before, score the
#' remaining steps' events, and the best is refitted on all the steps
#' (about ten times the fit's time). \eqn{\alpha}{alpha} alone is fitted and
#' scored on the same steps, so the fit also carries the held-out
#' comparison with no ageing; the candidates and their scores are
#' \code{lambda_grid}. Ageing needs one class per in-degree.
#'
#' With \code{offset = "estimate"} (and \code{age_lambda} given, no
#' windows) the offset is estimated beside \eqn{\alpha}{alpha} and
#' \eqn{g} in one engine call: a golden-section search of \eqn{x = \ln(k_0
#' + m)}{x = ln(k0 + m)} over the range \code{estimate_alpha(d, offset =
#' "estimate")} searches (to \eqn{10^{-5}}{1e-5} in \eqn{x}, about 35 fits
#' each warm-started from the last), each point the maximum over
#' \eqn{(\alpha, g)}{(alpha, g)} on the bins of the data's own offset.
#' \code{vcov()} and \eqn{\alpha}{alpha}'s variance allow for the offset
#' (the information's row of \eqn{x} by central differences of the pass);
#' the fit's \code{offset} and \code{offset_se} give \eqn{k_0}{k0}, and the
#' fit without ageing (\code{without}) estimates its own. With \code{windows} it fits one
#' \eqn{\alpha}{alpha} per window and one \eqn{g} for all, and tests one
#' \eqn{\alpha}{alpha} throughout allowing for ageing (a
#' \code{"quorvel_ageing_windows"} object, \link{quorvel_ageing_windows};
#' \code{age_lambda} given).
#'
#' @section Computation:
#' Both sums over steps run in parallel on an OpenMP thread team whose size
#' follows \env{OMP_NUM_THREADS}, one thread per \eqn{2^{15}}{2^15} matrix elements
#' at most (small problems run on the calling thread alone). For a given
#' input and team size the result is reproducible bit for bit, provided the
#' runtime keeps its team from call to call (not so with
#' \env{OMP_DYNAMIC}\code{=true}, which sizes teams by the machine's load)
#' and every thread computes in the same floating-point mode (no
#' flush-to-zero set on one thread by other native code); different team
#' sizes may differ in the last bits.
#'
#' Given the result of \code{\link{attachment_data}}, the estimate is computed
#' from its event statistics by the network engine, without forming the
#' class-size matrix: one pass over the changes of the class sizes gives the
#' score and the information together (the step sums
#' \eqn{\sum_j n_{tj} k_j^\alpha}{sum_j n_tj k_j^alpha} and its derivatives kept as running sums),
#' and a safeguarded Newton iteration in \eqn{[-2, 2]} solves the score to
#' full double precision, usually in four to six passes. The running sums
#' are compensated and restart from exact class counts at every block of
#' steps, so the estimate agrees with the matrix route to about
#' \eqn{10^{-15}}{10^(-15)} relative. The blocks are cut by the data alone and their
#' sums added in block order, so this estimate is the same bit for bit at
#' every team size (while \env{OMP_DYNAMIC} leaves the blocks alone: it
#' does). The engine is not bound to \eqn{[-2, 2]}: when the iteration
#' stops at an end of it, the maximum is sought again in \eqn{[-20, 20]},
#' so that the estimate from event statistics can lie outside \eqn{[-2, 2]}
#' (where the matrix route's fixed bracket would stop at its end).
#'
#' Event statistics are summed in \eqn{\ln(k_j / k_{\min})}{ln(k_j / k_min)},
#' the logarithms relative to the smallest class value: since the class
#' totals add up to the events, the likelihood is unchanged, and the score
#' and information keep their digits however large or small the class
#' values are (an offset of \code{1e-200} or \code{1e10}, or class values
#' multiplied by \code{1e150}). The matrix route keeps its sums in
#' \eqn{\ln k}{ln k} itself, and warns (\code{"the class values are too
#' close together for the score to be resolved: ..."}) when the spread of
#' \eqn{\ln k}{ln k} is so small against its size that fewer than six
#' digits of the score and information survive.
#'
#' The native routine behind this function, \code{quorvel_estimate_alpha_core},
#' can be called directly with \code{.Call}; it checks nothing beyond what it
#' needs to read its inputs safely: integer and logical arguments are used as
#' doubles, elements beyond the \eqn{K} classes and \eqn{T} steps are ignored,
#' and \code{NA}, \code{NaN}, infinities, zero or negative values are used as
#' they are and propagate to its result, a plain list of \code{alpha} and
#' \code{variance}.
#'
#' @return
#' An object of class \code{"quorvel_fit"} (\code{"quorvel_alpha_windows"}
#' with \code{windows}): a list with \code{alpha} (the
#' estimate), \code{variance} (the reciprocal of the observed information at
#' it), \code{steps}, \code{classes} and \code{events} (\eqn{T}, \eqn{K} and
#' \eqn{\sum_t m_t}{sum_t m_t}), \code{data} (the four inputs, or the
#' \code{"quorvel_data"} given) and \code{call}; an estimate from event
#' statistics also has \code{passes}, the passes over the changes, and with
#' the offset estimated \code{offset} and \code{vcov} (the \eqn{2 \times
#' 2}{2 x 2} variance matrix). See \link{quorvel_fit} for its methods.
#'
#' @seealso \code{\link{attachment_data}} to compute the inputs from an edge
#' list, \code{\link{simulate_attachment}}, \link{quorvel_fit}.
#'
#' @examples
#' # One step, two classes of one member each, and one event split 1:3
#' # between them: the estimate is log2(3).
#' estimate_alpha(c(0.25, 0.75), matrix(c(1, 1), 1), 1, c(1, 2))
#'
#' # A simulated growing network (true alpha 0.8).
#' fit <- estimate_alpha(with(growing_network, attachment_data(from, to, time)))
#' fit
#' confint(fit)
#' # alpha in four windows of about equal events, and the test of one alpha.
#' estimate_alpha(attachment_data(growing_network), windows = 4)
#' # The offset estimated with alpha.
#' fit2 <- estimate_alpha(attachment_data(growing_network), offset = "estimate")
#' coef(fit2)
#' vcov(fit2)
#' @keywords models

#' @export
estimate_alpha <- function(class_totals, class_sizes, step_events, class_values,
                           offset = NULL, windows = NULL, ageing = FALSE, age_bins = 30,
                           age_breaks = NULL, age_lambda = 0) {
  call <- sys.call()
  # Event statistics that lost their class (unclass(), a list read back by
  # other means) are still event statistics.
  if (missing(class_sizes) && is.list(class_totals) && !is.data.frame(class_totals) &&
      !inherits(class_totals, "quorvel_data") &&
      all(c("changes", "change_start", "step_events", "class_values", "class_totals") %in%
          names(class_totals)))
    class(class_totals) <- "quorvel_data"
  clock <- ageing_clock(ageing, call)
  if (!is.null(clock))
    return(estimate_ageing(if (missing(class_sizes)) class_totals, clock, offset, windows,
                           age_bins, age_breaks, age_lambda, call))
  if (missing(class_sizes) && is_event_data(class_totals) && !is.null(windows)) {
    if (identical(offset, "estimate"))
      return(alpha_windows_offset(class_totals, windows, call))
    return(alpha_windows(class_totals, windows, offset, call))
  }
  if (missing(class_sizes) && is_event_data(class_totals))
    return(estimate_with_offset(class_totals, offset, call))
  if (!is.null(windows))
    input_error(paste("windows apply to the result of attachment_data(), whose steps they",
                      "split: estimate_alpha(d, windows = )"), call)
  if (!is.null(offset))
    input_error(paste("offset applies to the result of attachment_data(), whose in-degrees",
                      "give the class values: estimate_alpha(d, offset = )"), call)
  if (missing(class_sizes) && is.list(class_totals) &&
      all(c("class_totals", "class_sizes", "step_events", "class_values") %in%
          names(class_totals))) {
    data <- class_totals
    class_totals <- data$class_totals
    class_sizes <- data$class_sizes
    step_events <- data$step_events
    class_values <- data$class_values
  }
  if (missing(class_sizes) || missing(step_events) || missing(class_values)) {
    if (is_table(class_totals))
      input_error(sprintf(paste("estimate_alpha() takes the statistics of an edge list, not the",
                                "edges: call estimate_alpha(attachment_data(%s))"),
                          paste(deparse(substitute(class_totals)), collapse = " ")), call)
    absent <- c("class_sizes", "step_events", "class_values")[
      c(missing(class_sizes), missing(step_events), missing(class_values))]
    input_error(sprintf(paste("%s missing: give the four statistics, or the result of",
                              "attachment_data() alone"),
                        paste(absent, collapse = ", ")), call)
  }
  check_inputs(class_totals, class_sizes, step_events, class_values, call)

  # The registered routine itself: no validation of its own, results exactly
  # as documented for direct .Call users.
  # Its passes take the runtime's team, set here to what the process can
  # start (as for the engine's own calls) and restored afterwards.
  team <- engine_call(quorvelnet::qn_team_begin(), call)
  est <- tryCatch(.Call(quorvel_estimate_alpha_core,
                        class_totals, class_sizes, step_events, class_values),
                  finally = quorvelnet::qn_team_end(team$previous))

  steps <- nrow(class_sizes)
  if (is.numeric(class_sizes) && is.numeric(class_values) &&
      !identifiable(class_sizes, class_values))
    warn_not_identifiable(call)
  data <- list(class_totals = class_totals, class_sizes = class_sizes,
               step_events = step_events, class_values = class_values)
  # The maximum lies beyond the bracket when the likelihood still rises at
  # its end: judged by the score's sign there, not by equality with +-2
  # (the root finder can stop short of an end on a flat, rising score).
  at_bound <- FALSE
  if (is.numeric(class_sizes) && is.numeric(class_values) && is.finite(est$alpha)) {
    ends <- suppressWarnings(loglik_at(c(-2, 2), lapply(data, as.double_keeping_dim))$score)
    at_bound <- isTRUE(ends[2] > 0 && est$alpha > 0) || isTRUE(ends[1] < 0 && est$alpha < 0)
  }
  if (is.numeric(class_values)) warn_values_too_close(class_values, call)
  new_fit(est$alpha, est$variance, steps, length(class_values),
          sum(step_events[seq_len(steps)]), data, call, at_bound = at_bound)
}

# The matrix route sums sum_j n_tj k^alpha ln k in ln k itself: its score
# and information cancel from terms of size max |ln k| down to a variation
# of order (spread of ln k)^2, so with u = 2^-53 they keep about
# -log10(u (max |ln k| / spread)^2) digits.  Below six the estimate and its
# variance are not to be trusted (classes 1e8 and 1e8 + 1 keep none).
warn_values_too_close <- function(class_values, call) {
  k <- as.double(class_values)
  if (length(k) < 2 || !all(is.finite(k) & k > 0)) return(invisible())
  lo <- min(k)
  hi <- max(k)
  spread <- if (hi < 2 * lo) log1p((hi - lo) / lo) else log(hi / lo)
  size <- max(abs(log(k)))
  if (spread > 0 && .Machine$double.eps / 2 * (size / spread)^2 > 1e-6)
    warn_fit(sprintf(paste("the class values are too close together for the score to be",
                           "resolved: ln k spans %.3g at |ln k| up to %.3g, so the estimate",
                           "and its variance are not reliable (estimates from",
                           "attachment_data() work relative to the smallest class value)"),
                     spread, size), call)
  invisible()
}

# The estimate from the event statistics of attachment_data(), by the
# engine's Newton iteration on passes over the changes; the matrix is never
# formed.
estimate_from_events <- function(d, call) {
  ev <- engine_events(d, call)
  check_has_events(d, call)
  est <- engine_call(quorvelnet::qn_fit(ev), call)
  # The engine is not bound to [-2, 2]: a maximum beyond it is sought in
  # [-20, 20], from the end the first search stopped at.
  bound <- 2
  if (isTRUE(abs(est$alpha) >= bound - 1e-8)) {
    passes <- est$passes
    bound <- 20
    est <- engine_call(quorvelnet::qn_fit(ev, start = est$alpha,
                                          max_passes = 200L, bound = bound),
                       call)
    est$passes <- est$passes + passes
  }
  est$bound <- bound
  engine_fit(d, est, call)
}

# The fit of an engine estimate of alpha (qn_fit()'s list, with the bound
# of its last search): the checks of check_engine_fit(), and its warnings.
engine_fit <- function(d, est, call) {
  check_engine_fit(d, est, call)
  if (!est$converged && !is.na(est$alpha))
    warn_fit(sprintf("the Newton iteration did not converge in %d passes", est$passes), call)
  fit <- new_fit(est$alpha, 1 / est$information, length(d$step_events),
                 length(d$class_values), sum(d$step_events), d, call,
                 at_bound = isTRUE(abs(est$alpha) >= est$bound - 1e-8), bound = est$bound)
  fit$passes <- est$passes
  fit
}

# Event statistics (checked by engine_events()) with events to estimate from.
check_has_events <- function(d, call) {
  none <- sum(d$step_events) == 0
  if (none && !is.null(d$edges))
    input_error(no_events_message(d), call)
  if (length(d$class_values) == 0)
    input_error("class_values is empty: there are no classes", call)
  if (none)
    input_error("there are no events (step_events are all zero), so alpha cannot be estimated",
                call)
}

# What an engine fit (qn_fit() or qn_offset_fit()) found of the data: a
# class with events but no members is refused, and alpha without two
# classes held at one step is not identifiable (the classes of
# attachment_data() have distinct values, one in-degree each).
check_engine_fit <- function(d, est, call) {
  # The engine lists the classes without members in increasing order: the
  # first of them with events is the first such class, found without a
  # vector over all classes (a tenth of a second at 1e7 classes).
  empty <- est$unoccupied[which(d$class_totals[est$unoccupied] > 0)]
  if (length(empty)) empty_class_error(d$class_totals, empty[1], call)
  # (class values in increasing order, as attachment_data() makes them,
  # have no duplicates: the hash of anyDuplicated() is only for others)
  if (est$max_classes < 2 ||
      is.unsorted(d$class_values, strictly = TRUE) && anyDuplicated(d$class_values) &&
      !identifiable(as.matrix(d), d$class_values))
    warn_not_identifiable(call)
}

# The estimate at the data's offset (NULL), at another fixed offset, or with
# the offset estimated jointly with alpha.
estimate_with_offset <- function(d, offset, call) {
  if (identical(offset, "estimate")) return(estimate_offset(d, call))
  estimate_from_events(data_at_offset(d, offset, call), call)
}

# d at a given offset (NULL: the data's own), checked.
data_at_offset <- function(d, offset, call) {
  if (is.null(offset)) return(d)
  if (!is.numeric(offset) || length(offset) != 1 || !is.finite(offset) || offset < 0 ||
      (offset == 0 && !isTRUE(min(d$degrees) > 0)))
    input_error(paste0("offset must be a single positive number or \"estimate\"",
                       if (isTRUE(min(d$degrees) > 0)) " (or 0, as every degree is 1 or more)"),
                call)
  at_offset(d, offset)
}

# The data with class values in-degree + offset (for binned classes the
# geometric mean of the bin's end values at that offset).
at_offset <- function(d, offset) {
  hi <- if (is.null(d$binning$classes)) d$degrees else d$binning$classes$upper
  d$class_values <- sqrt((d$degrees + offset) * (hi + offset))
  if (is.null(d$binning$classes)) d$class_values <- d$degrees + offset
  d$offset <- offset
  d
}

# The scale searches over the offset use: x = ln(k0 + m), m the smallest
# degree (0 where a class has degree 0), from `lower` = ln m (k0 = 0, a point
# of the model where m > 0) or -46 to `upper` = ln 2^40 (beyond k0 = 2^40
# the class values, degree + k0, keep too few digits of the degree to be
# told apart reliably; attachment there is uniform).  k0(x) maps back,
# exactly 0 at the lower end where that is a point; `smallest` and
# `largest` are the ends on the scale of k0 + m itself (m exactly, not
# exp(ln m)).
offset_scale <- function(d) {
  m <- max(0, min(d$degrees))
  lower <- if (m > 0) log(m) else -46
  list(m = m, lower = lower, upper = 40 * log(2),
       smallest = if (m > 0) m else exp(lower), largest = 2^40,
       k0 = function(x) if (x <= lower && m > 0) 0 else exp(x) - m)
}

# The joint maximum-likelihood estimate of (alpha, k0) for A(k) = (in-degree
# + k0)^alpha, from the estimate at the data's offset, in one engine call.
estimate_offset <- function(d, call) {
  ev <- engine_events(d, call)
  if (!is.null(d$binning$classes))
    input_error(paste("the offset is estimated on in-degree classes, not on binned ones:",
                      "call attachment_data() without classes"), call)
  check_has_events(d, call)
  check_node_checksum(d, call)
  # From alpha's estimate at the data's offset, in the same engine call.
  r <- engine_call(quorvelnet::qn_offset_fit(ev, d$degrees, NA_real_, d$offset), call)
  check_engine_fit(d, r, call)
  if (!r$converged)
    warn_fit(sprintf("the offset's estimate did not converge in %d passes", r$passes), call)
  if (r$offset_limit %in% c(-1L, 1L))
    warn_fit(sprintf(paste("the likelihood keeps rising as the offset goes to %s: the offset",
                           "has no finite estimate"), if (r$offset_limit > 0) "infinity" else "0"),
             call)
  if (r$alpha_limit != 0L)
    warn_fit(sprintf(paste("the joint maximum lies at alpha = %g, the limit of the search:",
                           "alpha and the offset have no finite estimate"), 10 * r$alpha_limit),
             call)
  information <- -r$hessian
  interior <- r$offset_limit == 2L && r$alpha_limit == 0L
  if (r$converged && interior &&
      !isTRUE(information[1, 1] > 0 && det(information) > 0))
    warn_fit(paste("the likelihood is flat at its highest point found (the information is not",
                   "positive definite): the data do not identify alpha and the offset"), call)
  v <- tryCatch(solve(information), error = function(e) matrix(NaN, 2, 2))
  if (r$offset_limit == 0L) {
    # k0 = 0, the lower end of the offset's range, where every class has a
    # degree of 1 or more: alpha's variance at that offset, none for the
    # offset (a maximum at the end of a range has no Wald interval).
    v <- matrix(c(1 / information[1, 1], NA, NA, NA), 2, 2)
  }
  dimnames(v) <- list(c("alpha", "offset"), c("alpha", "offset"))
  if (r$offset_limit == 2L && all(is.finite(v)) && v[1, 1] > 0 && v[2, 2] > 0) {
    se <- sqrt(v[2, 2])
    rho <- v[1, 2] / sqrt(v[1, 1] * v[2, 2])
    if (abs(rho) > 0.97 || se > r$offset)
      warn_fit(sprintf(paste("the offset is poorly determined (k0 = %s, std. error %s, correlation",
                             "with alpha %s): the Wald interval and tests of alpha do not hold;",
                             "the profile interval and the likelihood-ratio tests allow for it",
                             "(where attachment is nearly uniform, alpha near 0 or a large",
                             "offset, k0 is not identified)"),
                       format(r$offset, digits = 3), format(se, digits = 3),
                       format(rho, digits = 3)), call)
  }
  data <- at_offset(d, r$offset)
  fit <- new_fit(r$alpha, v[1, 1], length(d$step_events), length(d$class_values),
                 sum(d$step_events), data, call)
  fit$offset <- r$offset
  fit$offset_at_zero <- r$offset_limit == 0L
  fit$vcov <- v
  fit$passes <- r$passes
  fit
}

# Why an edge list gave no events, in its own terms.
no_events_message <- function(d) {
  sprintf(paste("none of the %s is an event, so alpha cannot be estimated: %s self-loops,",
                "and %s to nodes not seen before their step (an edge is an event only if",
                "its target appeared at an earlier time; all edges at one time give none)"),
          count_edges(d$edges), format(d$dropped[["self_loops"]]),
          format(d$dropped[["unseen_targets"]]))
}

# as.double() that keeps a matrix a matrix.
as.double_keeping_dim <- function(x) {
  d <- dim(x)
  x <- as.double(x)
  dim(x) <- d
  x
}

new_fit <- function(alpha, variance, steps, classes, events, data, call,
                    at_bound = isTRUE(abs(abs(alpha) - 2) <= 1e-8), bound = 2) {
  if (at_bound)
    warn_fit(sprintf("the maximum may lie outside [-%g, %g]", bound, bound), call)
  if (!is.finite(variance) || variance <= 0)
    warn_fit("the observed information is not positive and finite, so the variance is not usable",
             call)
  structure(
    list(alpha = alpha, variance = variance, steps = steps, classes = classes,
         events = events, data = data, call = call, at_bound = at_bound),
    class = "quorvel_fit")
}

# Checks that the native routine cannot make itself: it reads whatever it is
# given, so inputs of the wrong shape or sign would give a number that means
# nothing.  Type and matrix errors are left to the routine, whose messages
# already name them.
check_inputs <- function(class_totals, class_sizes, step_events, class_values,
                         call) {
  if (!is.matrix(class_sizes))
    return(invisible())
  numeric_like <- function(x) is.numeric(x) || is.logical(x)
  if (length(class_values) == 0)
    input_error("class_values is empty: there are no classes", call)
  for (name in c("class_totals", "class_sizes", "step_events")) {
    x <- get(name)
    if (numeric_like(x) && anyNA(x))
      input_error(paste(name, "must not contain NA"), call)
    if (numeric_like(x) && any(is.infinite(x)))
      input_error(paste(name, "must be finite"), call)
  }
  if (numeric_like(class_values) &&
      (any(!is.finite(class_values)) || any(class_values <= 0)))
    input_error("class_values must be positive and finite", call)
  if (numeric_like(class_sizes) && ncol(class_sizes) != length(class_values))
    input_error(sprintf("class_sizes must have one column per class value (%d), not %d",
                        length(class_values), ncol(class_sizes)), call)
  if (numeric_like(class_totals) && length(class_totals) != length(class_values))
    input_error(sprintf("class_totals must have one element per class value (%d), not %d",
                        length(class_values), length(class_totals)), call)
  if (numeric_like(step_events) && length(step_events) != nrow(class_sizes))
    input_error(sprintf("step_events must have one element per row of class_sizes (%d), not %d",
                        nrow(class_sizes), length(step_events)), call)
  for (name in c("class_totals", "class_sizes", "step_events")) {
    x <- get(name)
    if (numeric_like(x) && any(x < 0, na.rm = TRUE))
      input_error(paste(name, "must not be negative"), call)
  }
  if (numeric_like(step_events) && isTRUE(sum(step_events) == 0))
    input_error("there are no events (step_events are all zero), so alpha cannot be estimated",
                call)
  if (numeric_like(class_totals) && numeric_like(class_sizes) && numeric_like(step_events)) {
    check_totals(class_totals, step_events, call)
    check_occupied(class_totals, colSums(class_sizes) > 0, call)
    empty <- which(step_events > 0 & rowSums(class_sizes) == 0)
    if (length(empty))
      input_error(sprintf(paste("class_sizes must have members at every step with events, not",
                                "none at step %d (%s events)"),
                          empty[1], format(step_events[empty[1]])), call)
  }
  invisible()
}

# Statistics that no network can give: every event selects a member of some
# class, so the class totals add up to the events, and a class without
# members at any step receives none.
check_totals <- function(class_totals, step_events, call) {
  total <- sum(class_totals)
  events <- sum(step_events)
  if (is.finite(total) && is.finite(events) && abs(total - events) > 1e-9 * abs(events))
    input_error(sprintf("class_totals must add up to the number of events (%s), not %s",
                        format_apart(events, total), format_apart(total, events)), call)
}

# x in 7 significant digits, or as many as it takes (up to 17) to tell it
# from y.
format_apart <- function(x, y) {
  for (digits in c(7, 15, 17))
    if (format(x, digits = digits) != format(y, digits = digits) || digits == 17)
      return(format(x, digits = digits))
}

# occupied: whether each class has members at some step.
check_occupied <- function(class_totals, occupied, call) {
  empty <- which(class_totals > 0 & !occupied)
  if (length(empty)) empty_class_error(class_totals, empty[1], call)
}

empty_class_error <- function(class_totals, j, call)
  input_error(sprintf(paste("class_totals must be zero for a class without members at any",
                            "step, not %s for class %d"),
                      format(class_totals[j]), j), call)

# Whether some step holds members of two classes of different values: else
# the likelihood does not depend on alpha at all.  The last step, the one
# with the most classes in a growing network, usually settles it at once.
identifiable <- function(class_sizes, class_values) {
  steps <- nrow(class_sizes)
  if (steps == 0 || length(class_values) < 2) return(FALSE)
  spread <- function(rows) {
    lo <- rep(Inf, length(rows))
    hi <- rep(-Inf, length(rows))
    for (j in seq_along(class_values)) {
      o <- class_sizes[rows, j] > 0
      lo[o] <- pmin(lo[o], class_values[j])
      hi[o] <- pmax(hi[o], class_values[j])
    }
    any(hi > lo)
  }
  spread(steps) || spread(seq_len(steps))
}

warn_not_identifiable <- function(call) {
  warn_fit(paste("alpha is not identifiable from these data: no step holds members of",
                 "two classes with different values"), call)
}

# Whether x is a single finite whole number of at least `least`.
is_whole_number <- function(x, least = 1) {
  is.numeric(x) && length(x) == 1 && is.finite(x) && x >= least && x == round(x)
}

input_error <- function(message, call) {
  stop(structure(class = c("quorvel_input_error", "error", "condition"),
                 list(message = message, call = call)))
}

warn_fit <- function(message, call) {
  warning(structure(class = c("quorvel_fit_warning", "warning", "condition"),
                    list(message = message, call = call)))
}
