#' Node fitness estimated jointly with the attachment function
#'
#' In the fitness model an event of step t selects node i with probability
#' proportional to \eqn{A(k_i(t)) \eta_i}{A(k_i(t)) eta_i}: its class's
#' attachment value times its own fitness \eqn{\eta_i > 0}{eta_i > 0}. When
#' fitness varies, degree measured alone takes the credit for it: fit nodes
#' reach high degree and keep attracting. The likelihood is
#' \deqn{\sum_e [\ln A(k_e) + \ln \eta_e] - \sum_t m_t \ln \sum_i A(k_i(t)) \eta_i}{sum_e [ln A(k_e) + ln eta_e] - sum_t m_t ln sum_i A(k_i(t)) eta_i}
#' and each fitness has a Gamma prior of mean 1 and shape \code{shape}.
#'
#' \strong{What is maximised.} Maximising the likelihood (or the posterior)
#' jointly over alpha and one fitness per node is inconsistent for alpha:
#' most nodes have a handful of events, and the error of their fitness
#' feeds into alpha (with the prior's mode, alpha comes out several
#' standard errors from the truth on simulated networks of 10^5 edges).
#' \code{estimate_fitness()} maximises instead the variational lower bound
#' on the likelihood with the fitness integrated out: each fitness has a
#' Gamma distribution, and \eqn{\ln D_t}{ln D_t} is bounded through its
#' mean (tight when no node holds a large part of \eqn{D_t}{D_t}). Its
#' maximum over the distributions has closed form, the posterior of a node
#' with \eqn{z_i}{z_i} events and exposure \eqn{X_i = \sum_t m_t A(k_i(t)) /
#' D_t}{X_i = sum_t m_t A(k_i(t)) / D_t}: Gamma with shape \eqn{z_i + s}{z_i
#' + s} and rate \eqn{X_i + s}{X_i + s}. What remains is
#' \deqn{\alpha \sum_j Z_j \ln k_j + \sum_i [(z_i + s) \ln \eta_i - s \eta_i] - \sum_t m_t \ln \sum_i A(k_i(t)) \eta_i}{alpha sum_j Z_j ln k_j + sum_i [(z_i + s) ln eta_i - s eta_i] - sum_t m_t ln sum_i A(k_i(t)) eta_i}
#' in alpha and the posterior means \eqn{\eta_i}{eta_i} (reported as the
#' fitness, and as \code{objective}); alpha is its maximum.
#'
#' \strong{The shape.} By default (\code{select = "bound"}) the shape is
#' the one whose fit has the largest bound on the marginal likelihood (the
#' empirical Bayes choice, from all the data): the candidates are fitted in
#' turn and the best is refined between its neighbours. Alpha's variance
#' then allows for the shape's estimate too (the inverse of the bound's
#' curvature in alpha and ln s). With \code{select = "heldout"} the shape is
#' the candidate whose fit on the steps that hold the first 75\% of the
#' events (\code{d$holdout}) scores the remaining steps' events best (a node
#' first seen after the cut with fitness 1), refitted on all the data, and
#' alpha's variance is the one at that shape. On networks simulated with
#' Gamma(2, 2) fitness (10^4 edges, 400 fits; the script is in the source
#' repository, not installed)
#' the bound's choice centres on the true shape and the 95\% interval of
#' alpha covers in 93-95\% of fits; the held-out choice scatters between
#' candidates, alpha follows it, and its interval covered in 56-73\%.
#' Either way the held-out log-likelihoods of the chosen shape and of no
#' fitness are reported, for \code{summary()}'s comparison.
#'
#' The attachment function is the power law \eqn{A_j = k_j^\alpha}{A_j =
#' k_j^alpha} (\code{attachment = "power"}) or one free value per class
#' (\code{"free"}, normalised to 1 at the first class with events, as in
#' \code{\link{attachment_function}}).
#'
#' \strong{Free values.} With \code{attachment = "free"} the objective's
#' \eqn{\alpha \sum_j Z_j \ln k_j}{alpha sum_j Z_j ln k_j} becomes \eqn{\sum_j
#' Z_j \ln A_j - \lambda P(\ln A)}{sum_j Z_j ln A_j - lambda P(ln A)}, with
#' the roughness penalty \eqn{P}{P} of \code{\link{attachment_function}}
#' (zero on every power law). The penalty is needed here: a class that few
#' nodes pass through would otherwise trade its value against their
#' fitness along an almost flat ridge. The shape and \code{lambda} that are
#' not given are chosen together by held-out likelihood, as \code{select =
#' "heldout"} chooses the shape (the penalty has no marginal likelihood to
#' bound), over \code{shapes} and four penalties: three a factor 100
#' apart from ten times the one at which the penalty's curvature matches a
#' typical class's information, and \code{Inf}, the power law (weaker
#' penalties let the classes that only a hub reaches follow its fitness). Each update of the fitness is followed by the
#' penalised step of the values (each raises the objective), accelerated
#' together by SQUAREM; the fit without fitness is
#' \code{attachment_function(d, lambda)} at the same \code{lambda}. The
#' fitness's standard errors then leave out the values' uncertainty.
#'
#' \strong{The fitness's scale.} The likelihood does not change when every
#' fitness is multiplied by one constant; the prior sets the scale, and at
#' the estimate the fitness has mean 1 over all nodes (the prior's mean, at
#' which a node first seen later is scored).
#'
#' \strong{The iteration.} At a fixed \eqn{\alpha}{alpha} the fitness is
#' found by the update \eqn{\eta_i \leftarrow (z_i + s) / (X_i + s)}{eta_i
#' <- (z_i + s) / (X_i + s)}, each followed by the best scale and
#' accelerated by SQUAREM; each update costs one pass over the nodes' class
#' changes, O(changes + nodes + steps). \eqn{\alpha}{alpha} solves the
#' score of this profile likelihood by safeguarded secant steps.
#'
#' \strong{Ageing.} With \code{ageing = TRUE} (or \code{"age"},
#' \code{"recency"}) node \eqn{i} is chosen with probability proportional to
#' \eqn{\eta_i k^\alpha g(c_i(t))}{eta_i k^alpha g(c_i(t))}, \eqn{g} the ageing
#' function of \code{estimate_alpha(d, ageing = )} (piecewise constant over
#' \code{age_bins} bins of the clock or those that \code{age_breaks} start,
#' penalised by \code{age_lambda}: 0 free bins, \code{Inf} a power law of
#' the clock). Fitness alone absorbs ageing (old nodes stop receiving, which
#' reads as low fitness, and alpha falls, even below 0); ageing alone
#' absorbs fitness. The three are fitted together in one engine call: each
#' iteration updates the fitness at fixed \eqn{(\alpha, g)}{(alpha, g)} and
#' takes a Newton step in \eqn{(\alpha, \ln g)}{(alpha, ln g)} at the new
#' fitness, accelerated together by SQUAREM; the shape is given or chosen by
#' the bound as above, and the held-out comparison is with the fit with
#' ageing and no fitness (\code{without}). The result has class
#' \code{c("quorvel_fitness_ageing", "quorvel_fitness")}
#' (\link{quorvel_fitness_ageing}); alpha's variance allows for \eqn{g} and
#' the fitness, \eqn{g}'s errors are conditional on the fitness. It takes
#' the power law (\code{attachment = "power"}), \code{select = "bound"} and
#' a given \code{age_lambda}: other choices are input errors.
#'
#' \emph{The bins matter more here.} Within a bin \eqn{g} is taken as
#' constant; where it falls steeply within one, the nodes of that bin
#' differ in a way the model can only read as fitness, so the bound picks
#' too small a shape and alpha comes out low. On networks of 2000 steps × 4
#' edges grown with Gamma(4, 4) fitness and ageing \eqn{e^{-age/200}}{exp(-age/200)},
#' with the shape chosen, alpha's 95\% interval covered in 76\% of fits with 30
#' bins (median shape 3.1) and 96\% with 60 (3.8), hence the default of 60
#' (fewer where a bin would hold fewer than 10 events at shared steps).
#' Each iteration is two passes or more over the nodes' histories, each as
#' long as a pass of \code{estimate_alpha(d, ageing = TRUE)}: 100 to 160
#' passes for a given shape (alpha's variance among them), several hundred
#' with the shape chosen.
#'
#' @param d a \code{"quorvel_data"} object from \code{\link{attachment_data}}.
#' @param attachment \code{"power"} or \code{"free"}.
#' @param shape the shape \eqn{s > 0}{s > 0} of the Gamma prior (mean 1,
#'   variance 1/s) on the fitness; \code{Inf} for no fitness (every
#'   \eqn{\eta_i = 1}{eta_i = 1}), which gives the fit of
#'   \code{estimate_alpha(d)} or \code{attachment_function(d, lambda = 0)}.
#' @param select how the shape of the power law's fit is chosen when
#'   \code{shape = NULL}: \code{"bound"} (the marginal likelihood's bound) or
#'   \code{"heldout"} (held-out likelihood); see Details. Free values always
#'   use the held-out likelihood.
#' @param shapes the candidates for the shape when \code{shape = NULL}.
#'   With \code{select = "bound"}, where the best candidate is the smallest
#'   or the largest finite one, the grid grows by factors of 4 on that side
#'   (down to \eqn{2^{-10}}{2^-10}, up to \eqn{2^{12}}{2^12}) until the best
#'   is inside, with a warning if it never is; with \code{"heldout"} such a
#'   choice is warned of (each candidate costs a fit on the first steps).
#'   \code{Inf} among them stands for the model without fitness.
#' @param lambda for free values, the strength of the roughness penalty
#'   (positive; \code{Inf} gives the power law at the values' scale), or
#'   \code{NULL} to choose it by held-out likelihood.
#' @param max_iter,tol the fitness at a given alpha is taken when the objective
#'   rises by less than \code{tol} times the log-likelihood's magnitude in an accelerated
#'   update, and alpha when its secant step promises no more; after
#'   \code{max_iter} updates or steps the fit stops with a warning of class
#'   \code{"quorvel_fit_warning"}.
#' @param ageing \code{FALSE} (no ageing), \code{TRUE} or \code{"age"} (a
#'   node's age), or \code{"recency"} (the time since it last received an
#'   edge): see Ageing in Details.
#' @param age_bins,age_breaks,age_lambda with \code{ageing}: the bins of the
#'   clock and the penalty on \eqn{\ln g}{ln g}, as in
#'   \code{\link{estimate_alpha}} (\code{age_lambda} a number: it is not
#'   chosen here). The default bins are twice as many as
#'   \code{estimate_alpha()}'s (see Ageing in Details for why).
#' @return An object of class \code{"quorvel_fitness"}: \code{fitness} (one
#'   per node, named by the node ids as character), \code{alpha} (for the
#'   power law) or \code{values} (the free attachment values, one per class),
#'   \code{variance} (of alpha: the inverse curvature of the profile
#'   objective, with the shape's when it was chosen by the bound;
#'   \code{estimate_alpha()}'s with \code{shape = Inf}),
#'   \code{std.error} (of each fitness, by the delta method from its own
#'   information on the log scale and what alpha's uncertainty adds; it
#'   leaves out the coupling of nodes through the normalisers, which is of
#'   the order of a node's share of the attachment weight, and is \code{NA}
#'   with \code{shape = Inf}),
#'   \code{class_values}, \code{shape}, \code{attachment}, \code{logLik}
#'   (the log-likelihood at the estimate, without the prior),
#'   \code{objective} (with it), \code{bound} (the bound on the marginal
#'   log-likelihood) and \code{shape_score} (its derivative in ln s),
#'   \code{iterations}, \code{passes} (over the nodes' class changes, by
#'   the final fit and its variance), \code{converged},
#'   \code{shape_selection} (a data frame of the candidate \code{shape}s
#'   and their \code{bound}s or \code{heldout} log-likelihoods, \code{NA}
#'   for a fit that did not converge; \code{NULL} when the shape was given),
#'   \code{select}, \code{lambda} (free values: the penalty's strength,
#'   with the columns \code{lambda} in \code{shape_selection}),
#'   \code{heldout} (the held-out log-likelihoods
#'   \code{with} the chosen shape and \code{without} fitness; \code{NA}
#'   when the shape was given), \code{node_events} and \code{call}.
#' @section Errors:
#' A \code{d} without the nodes' class changes (made before they were kept),
#' a shape not positive or not a single number, a \code{lambda} not
#' positive, a choice by held-out likelihood on data that cannot be
#' split: errors of class \code{"quorvel_input_error"} that name the
#' argument.
#' @examples
#' d <- attachment_data(growing_network)
#' fit <- estimate_fitness(d, "power", shape = 4)
#' fit
#' estimate_fitness(d)$shape_selection
#' head(sort(fitness(fit), decreasing = TRUE))
#' # Free attachment values beside the fitness, the penalty chosen from the data.
#' estimate_fitness(d, "free", shape = 4)
#' @export
estimate_fitness <- function(d, attachment = c("power", "free"), shape = NULL,
                             select = c("bound", "heldout"),
                             shapes = c(0.5, 1, 2, 4, 8, 16, 64, Inf), lambda = NULL,
                             max_iter = 500L, tol = 1e-10, ageing = FALSE, age_bins = 60,
                             age_breaks = NULL, age_lambda = 0) {
  call <- match.call()
  attachment <- match.arg(attachment)
  select_given <- !missing(select)
  select <- match.arg(select)
  clock <- ageing_clock(ageing, call)
  nodes <- node_data(d, call)
  if (!is.null(shape) &&
      (!is.numeric(shape) || length(shape) != 1 || is.na(shape) || shape <= 0))
    input_error(sprintf("shape must be a single positive number, or Inf, not %s",
                        paste(format(shape, trim = TRUE), collapse = " ")), call)
  if (is.null(shape) && (!is.numeric(shapes) || !length(shapes) || anyNA(shapes) ||
                         any(shapes <= 0)))
    input_error("shapes must be positive numbers (Inf for no fitness)", call)
  if (!is.null(lambda) && (!is.numeric(lambda) || length(lambda) != 1 || is.na(lambda) ||
                           lambda <= 0))
    input_error(paste("lambda must be NULL (chosen by held-out likelihood) or a single positive",
                      "number (Inf: the power law)"), call)
  if (!is_whole_number(max_iter)) input_error("max_iter must be a whole number of at least 1", call)
  if (!(is.numeric(tol) && length(tol) == 1 && is.finite(tol) && tol > 0 && tol < 1))
    input_error(sprintf("tol must be a single number between 0 and 1, not %s",
                        paste(deparse(tol), collapse = " ")), call)
  if (attachment == "power" && !is.null(lambda))
    input_error(paste("lambda is the penalty of the free attachment function:",
                      "give attachment = \"free\" with it"), call)
  if (!is.null(clock))
    return(fitness_ageing(d, clock, attachment, shape, if (select_given) select, shapes,
                          max_iter, tol, age_bins, age_breaks, age_lambda, call))
  view <- fitness_view(d, nodes, call)
  if (attachment == "free") {
    r <- free_fitness(d, view, shape, lambda, sort(unique(shapes)), max_iter, tol, call)
    return(fitness_object(r$fit, d, nodes, attachment, r$shape, r$selection, "heldout",
                          r$without, r$df, call))
  }
  selection <- NULL
  plain <- estimate_alpha(d)
  view$information <- 1 / plain$variance
  # Where alpha alone is not identified (no step holds two class values),
  # the fitness cannot identify it either: it stays at estimate_alpha()'s.
  unidentified <- identical(plain$variance, Inf)
  start <- list(alpha = plain$alpha, u = NULL)
  fixed <- if (unidentified) plain$alpha
  heldout <- c(NA_real_, NA_real_)
  estimated_shape <- FALSE
  if (is.null(shape)) {
    if (select == "bound") {
      chosen <- shape_by_bound(view, sort(unique(shapes)), max_iter, tol, call, plain$alpha,
                               unidentified)
      shape <- chosen$shape
      estimated_shape <- chosen$interior
      # The held-out pair where the data can be split; summary() reports
      # NA otherwise.
      if (is.null(holdout_problem(d))) {
        held <- choose_shape(d, view, unique(c(shape, Inf)), max_iter, tol, call, fixed,
                             from = if (is.finite(shape)) chosen$start)
        heldout <- held$selection$heldout[match(c(shape, Inf), held$selection$shape)]
      }
      if (is.finite(shape)) start <- chosen$start
    } else {
      chosen <- choose_shape(d, view, sort(unique(shapes)), max_iter, tol, call, fixed)
      shape <- chosen$selection$shape[which.max(chosen$selection$heldout)]
      finite <- chosen$selection$shape[is.finite(chosen$selection$shape)]
      if (is.finite(shape) && length(finite) > 1 && shape %in% range(finite))
        warn_fit(sprintf(paste("held-out events score best at shape %s, the %s finite",
                               "candidate: give shapes beyond it"), format(shape),
                         if (shape == min(finite)) "smallest" else "largest"), call)
      heldout <- chosen$selection$heldout[match(c(shape, Inf), chosen$selection$shape)]
      if (is.finite(shape)) start <- chosen$fits[[which.max(chosen$selection$heldout)]]
    }
    selection <- chosen$selection
  }
  fit <- fitness_mm(view, shape, max_iter, tol, call, start$alpha, start$u,
                    fixed_alpha = unidentified, curvature = start$curvature)
  fit$variance <- plain$variance
  fit$std.error <- rep(NA_real_, nodes$N)
  lk <- log(d$class_values)
  if (is.finite(shape)) {
    # A quarter of the error without fitness, and at most 0.1 (an alpha
    # barely identified would otherwise step to overflowing weights).
    h <- if (isTRUE(plain$variance > 0) && !unidentified) min(sqrt(plain$variance) / 4, 0.1)
         else NA_real_
    v <- profile_variance(view, fit, shape, h, max_iter, tol, call, estimated_shape)
    fit$variance <- v$variance
    fit$std.error <- fitness_std_error(view, fit, exp(fit$alpha * lk), shape, v$slope, call)
    fit$passes <- fit$passes + v$passes + 1L
  }
  fit$heldout <- c(with = heldout[1], without = heldout[2])
  # The classes' exposures without fitness, which plot() sets beside each
  # class's events.
  alone <- if (is.finite(shape)) fitness_pass(view, exp(plain$alpha * lk), rep(1, nodes$N),
                                              call)$class_exposure
           else fit$p$class_exposure
  without <- list(alpha = plain$alpha, variance = plain$variance,
                  logLik = as.numeric(logLik(plain)), class_exposure = alone)
  fitness_object(fit, d, nodes, attachment, shape, selection, select, without,
                 1L + exposed_nodes(d, nodes, shape), call)
}

# The nodes whose fitness is a parameter: those that exist at some step with
# events (the others keep the prior's value); none without fitness.
exposed_nodes <- function(d, nodes, shape)
  if (is.finite(shape)) sum(tabulate(d$node_changes, nodes$N) > 0) else 0

# The nodes' ids as names, one per node: as.character() where that keeps
# them apart, else (numeric ids beyond 15 significant digits, as
# snowflake-like ids are) every digit of the double, so that a lookup by
# name never finds another node.
id_names <- function(ids) {
  names <- as.character(ids)
  if (is.double(ids) && anyDuplicated(names)) {
    whole <- is.finite(ids) & ids == round(ids)
    names <- ifelse(whole, sprintf("%.0f", ids), sprintf("%.17g", ids))
  }
  names
}

# The fit object from a fit's fields, the data's and the fit without
# fitness (`without`); df is logLik()'s number of parameters.
fitness_object <- function(fit, d, nodes, attachment, shape, selection, select, without, df,
                           call) {
  ids <- id_names(d$node_ids)
  names(fit$std.error) <- ids
  fit$fitness <- stats::setNames(fit$fitness, ids)
  fit$class_exposure <- fit$p$class_exposure
  fit$p <- NULL
  fit$score <- NULL
  fit$u_slope <- NULL
  structure(c(fit, list(attachment = attachment, shape = shape, shape_selection = selection,
                        select = if (!is.null(selection)) select, without = without,
                        df = df, events = sum(d$step_events),
                        class_values = d$class_values, class_totals = d$class_totals,
                        degrees = d$degrees,
                        offset = d$offset, node_events = d$node_events,
                        node_in_degree = d$node_in_degree, call = call)),
            class = "quorvel_fitness")
}

# What the iteration reads of the data: the steps, the classes and the
# nodes' class changes, with the events of each class and node, and the
# passes' workspace.
fitness_view <- function(d, nodes, call) {
  with_workspace(list(step_events = d$step_events, class_values = d$class_values,
                      class_totals = d$class_totals, node_events = nodes$events,
                      node_changes = d$node_changes, node_classes = d$node_classes,
                      node_change_start = d$node_change_start, N = nodes$N), call)
}

# The view with the passes' workspace for its changes (made once per view:
# it orders the changes by node).
with_workspace <- function(view, call) {
  view$workspace <- engine_call(quorvelnet::qn_fitness_workspace(
    view$node_changes, view$node_classes, view$node_change_start, view$step_events, view$N,
    length(view$class_values)), call)
  view
}

# The shape by held-out likelihood: each candidate is fitted on the steps
# that hold the first 75 % of the events (d$holdout) and scores the events
# of the remaining steps, sum [ln A(k_e) + ln eta_e] - sum m_t ln D_t over
# them, a node first seen after the cut at the prior mean 1.  The held-out
# sum over steps is the whole data's less the fitted steps', both from a
# pass at the training fit (the nodes first seen later do not exist in the
# fitted steps).  fixed_alpha, when given, holds alpha there in every fit.
# With lambdas (free values) every pair of a shape and a penalty is a
# candidate, and the selection has a column lambda.  The first fit starts
# from `from` (alpha and u) when given, as the fit of its shape on all the
# data.
choose_shape <- function(d, view, shapes, max_iter, tol, call, fixed_alpha = NULL,
                         lambdas = NULL, from = NULL) {
  free <- !is.null(lambdas)
  problem <- holdout_problem(d)
  if (!is.null(problem))
    input_error(if (free) sub("give shape$", "give shape and lambda", problem) else problem, call)
  split <- d$holdout
  S <- split$steps
  events <- split_events(d)
  n_changes <- d$node_change_start[S + 1]
  train <- view
  train[names(events)] <- events
  train$node_events <- as.numeric(split$node_events)
  train$node_changes <- d$node_changes[seq_len(n_changes)]
  train$node_classes <- d$node_classes[seq_len(n_changes)]
  train$node_change_start <- d$node_change_start[c(seq_len(S), S + 1)]
  train <- with_workspace(train, call)
  seen <- tabulate(train$node_changes, view$N) > 0
  held_classes <- d$class_totals - split$class_totals
  held_nodes <- view$node_events - train$node_events
  reached <- range(which(split$class_totals > 0))
  lk <- log(d$class_values)
  grid <- if (free) expand.grid(shape = shapes, lambda = lambdas) else data.frame(shape = shapes)
  heldout <- rep(NA_real_, nrow(grid))
  # Each shape's fit starts from the previous one's, which is near, and is
  # held to 1e-8 of the objective at most: candidates' held-out scores
  # differ by far more than such a fit's error moves them.
  no_fitness <- engine_call(quorvelnet::qn_fit(events), call)
  train$information <- no_fitness$information
  alone <- if (is.null(fixed_alpha)) no_fitness$alpha else fixed_alpha
  first <- list(alpha = alone, theta = alone * lk, u = NULL)
  start <- if (is.null(from)) first else from
  fits <- vector("list", nrow(grid))
  done <- progress_bar(if (free) "Choosing the shape and lambda" else "Choosing the shape",
                       nrow(grid), call)
  for (i in seq_len(nrow(grid))) {
    done(i - 1)
    shape <- grid$shape[i]
    # The power law, or its limit lambda = Inf.
    law <- !free || is.infinite(grid$lambda[i])
    if (!is.finite(shape)) start <- first
    fit <- suppressWarnings(
      if (law) fitness_mm(train, shape, max_iter, max(tol, 1e-8), call, start$alpha, start$u,
                          fixed_alpha = !is.null(fixed_alpha), bound = FALSE)
      else fitness_free_mm(train, shape, grid$lambda[i], max_iter, max(tol, 1e-8), call,
                           start$theta, start$u))
    if (!fit$converged) next
    log_A <- if (law) fit$alpha * lk else log(fit$values)
    if (is.finite(shape))
      start <- fits[[i]] <- list(alpha = if (law) fit$alpha else start$alpha, theta = log_A,
                                 u = log(fit$fitness))
    eta <- fit$fitness
    eta[!seen] <- 1
    if (any(held_nodes > 0 & eta <= 0)) {
      heldout[i] <- -Inf
      next
    }
    # Free values beyond the classes the fitted steps gave events to are
    # scored continued at the fitted steps' power-law slope, as
    # attachment_function() scores them (continue_tails()); the fitted
    # steps' normaliser is then taken again at those values.
    fitted_normaliser <- fit$p$log_normaliser
    if (!law) {
      continued <- continue_tails(exp(log_A), d$class_values, reached, no_fitness$alpha)
      if (any(continued != exp(log_A), na.rm = TRUE)) {
        log_A <- log(continued)
        fitted_normaliser <- fitness_pass(train, continued, eta, call)$log_normaliser
      }
    }
    whole <- fitness_pass(view, exp(log_A), eta, call)
    used <- held_nodes > 0
    # (a free value may be 0 where the class has no events: its log is
    # -Inf and is left out)
    heldout[i] <- (if (law) sum(held_classes * fit$alpha * lk)
                   else sum((held_classes * log_A)[held_classes > 0])) +
      sum(held_nodes[used] * log(eta[used])) -
      (whole$log_normaliser - fitted_normaliser)
  }
  if (all(is.na(heldout)))
    input_error("no shape's fit on the first steps converged: give shape", call)
  grid$heldout <- heldout
  list(selection = grid, fits = fits)
}

# The shape that maximises the variational bound on the likelihood (the
# empirical Bayes choice, from all the data): each candidate is fitted in
# turn; when the best lies between two candidates, ln s is refined between
# them to where the bound's derivative in ln s (which each fit gives) is
# zero.  Each fit starts from the nearest shape's.  Inf among the
# candidates stands for no fitness, whose bound is its likelihood.
shape_by_bound <- function(view, shapes, max_iter, tol, call, alpha, fixed) {
  # Held to 1e-8 at most, as the held-out candidates are: the bound's
  # differences between candidates are far larger than such a fit's error.
  tol <- max(tol, 1e-8)
  tried <- list()
  # The fit of the shape tried so far nearest to shape on the log scale.
  nearest <- function(shape)
    if (length(tried)) tried[[which.min(abs(log(vapply(tried, `[[`, 0, "shape")) - log(shape)))]]
  # The fit at shape, from the nearest one's: its bound and the bound's
  # derivative in ln s, NA where it did not converge.
  fit_at <- function(shape) {
    near <- nearest(shape)
    if (is.finite(shape) && isTRUE(near$shape == shape)) return(near[c("bound", "score")])
    start <- if (is.finite(shape) && !is.null(near)) near else list(alpha = alpha, u = NULL)
    fit <- suppressWarnings(fitness_mm(view, shape, max_iter, tol, call, start$alpha, start$u,
                                       fixed_alpha = fixed, curvature = start$curvature))
    if (!fit$converged) return(list(bound = NA_real_, score = NA_real_))
    if (is.finite(shape))
      tried[[length(tried) + 1L]] <<- list(shape = shape, alpha = fit$alpha,
                                            u = log(fit$fitness), curvature = fit$curvature,
                                            bound = fit$bound, score = fit$shape_score)
    list(bound = fit$bound, score = fit$shape_score)
  }
  fits <- lapply(shapes, fit_at)
  bound <- vapply(fits, `[[`, 0, "bound")
  if (all(is.na(bound))) input_error("no shape's fit converged: give shape", call)
  # A best candidate at a finite end of the grid (the smallest, or the
  # largest finite one before Inf) leaves the maximum outside it: the grid
  # grows by factors of 4 on that side, down to 2^-10 and up to 2^12, until
  # the best is inside.
  repeat {
    best <- which.max(bound)
    low <- best == 1 && is.finite(shapes[1]) && shapes[1] > 2^-10
    top <- is.finite(shapes[best]) && shapes[best] < 2^12 &&
      (best == length(shapes) || !is.finite(shapes[best + 1])) && best > 1
    if (!low && !top) break
    new <- if (low) shapes[1] / 4 else shapes[best] * 4
    at <- if (low) 0L else best
    shapes <- append(shapes, new, at)
    fits <- append(fits, list(fit_at(new)), at)
    bound <- append(bound, fits[[at + 1L]]$bound, at)
  }
  best <- which.max(bound)
  shape <- shapes[best]
  edge <- is.finite(shape) &&
    (best == 1 || best == length(shapes) || !is.finite(shapes[best + 1]))
  if (edge)
    warn_fit(sprintf(paste("the bound is highest at shape %s, the %s tried: the maximum may lie",
                           "beyond it; alpha and the fitness are given at that shape"),
                     format(shape), if (best == 1) "smallest" else "largest"), call)
  interior <- best > 1 && best < length(shapes) && is.finite(shapes[best + 1]) &&
    !is.na(bound[best - 1]) && !is.na(bound[best + 1])
  if (interior) {
    # The derivative at the best candidate says on which side the maximum
    # lies; where the neighbour there does not have the other sign (a bound
    # that is not concave in ln s), the best candidate stays.
    side <- if (fits[[best]]$score > 0) best + 1 else best - 1
    ends <- sort(c(best, side))
    score <- vapply(fits[ends], `[[`, 0, "score")
    if (score[1] > 0 && score[2] < 0)
      shape <- exp(root_in_log(fit_at, log(shapes[ends]), score, 0.005))
  }
  list(shape = shape, interior = interior, start = if (is.finite(shape)) nearest(shape),
       selection = data.frame(shape = shapes, bound = bound))
}

# The root of the bound's derivative in ln s between x[1] and x[2], where
# it is f[1] > 0 and f[2] < 0, by regula falsi with the Illinois step
# (Dowell and Jarratt, BIT 11, 1971): stops when a step moves ln s by less
# than `tol`, or where a fit does not converge (at the last point found).
root_in_log <- function(fit_at, x, f, tol) {
  kept <- 0L
  point <- x[which.min(abs(f))]
  for (k in seq_len(30)) {
    next_point <- (x[1] * f[2] - x[2] * f[1]) / (f[2] - f[1])
    g <- fit_at(exp(next_point))$score
    if (is.na(g)) break
    moved <- abs(next_point - point)
    point <- next_point
    if (g == 0 || moved < tol) break
    # The end that stays twice in a row has its value halved.
    if (g > 0) {
      x[1] <- point
      f[1] <- g
      if (kept == 2L) f[2] <- f[2] / 2
      kept <- 2L
    } else {
      x[2] <- point
      f[2] <- g
      if (kept == 1L) f[1] <- f[1] / 2
      kept <- 1L
    }
  }
  point
}

# Why d's events cannot be split for a held-out score (NULL when they can):
# no held-out events per node, or fewer than two steps with events.
holdout_problem <- function(d) {
  if (is.null(d$holdout$node_events))
    return(paste("d has no held-out events per node (it was made by an older",
                 "attachment_data()): recompute it, or give shape"))
  steps <- length(d$step_events)
  if (d$holdout$steps < 1 || d$holdout$steps >= steps)
    return(sprintf(paste("the shape cannot be chosen by held-out likelihood from %d step",
                         "with events: give shape"), steps))
  NULL
}

# How the shape was chosen, in words.
selection_name <- function(select)
  if (identical(select, "heldout")) "held-out likelihood" else "the marginal likelihood's bound"

# The nodes' class changes of d, checked as far as R can cheaply (the engine
# checks the numbers).
node_data <- function(d, call) {
  if (!is_event_data(d))
    input_error("d must be event statistics from attachment_data()", call)
  engine_events(d, call)
  fields <- c("node_ids", "node_events", "node_changes", "node_classes", "node_change_start")
  missing <- setdiff(fields, names(d))
  if (length(missing) || is.null(d$node_change_start))
    input_error(paste("d has no node data (", paste(missing, collapse = ", "),
                      "): make it again with attachment_data()"), call)
  check_node_checksum(d, call)
  N <- length(d$node_ids)
  if (length(d$node_events) != N || !is.integer(d$node_events) || anyNA(d$node_events) ||
      any(d$node_events < 0))
    input_error("node_events must hold one count of events per node", call)
  if (!isTRUE(all.equal(sum(as.numeric(d$node_events)), sum(d$class_totals), tolerance = 0)))
    input_error(sprintf("node_events must add up to the number of events (%.0f), not %.0f",
                        sum(d$class_totals), sum(as.numeric(d$node_events))), call)
  list(N = N, events = as.numeric(d$node_events))
}

# One pass of the model at attachment values A and fitness eta.
fitness_pass <- function(d, A, eta, call, self_share = FALSE)
  engine_call(quorvelnet::qn_fitness_pass(d$workspace, A, eta, self_share), call)

# The joint maximum by the profile in alpha.  At a fixed alpha the
# fitness is found by the map eta <- (z + s) / (X + s), which maximises the
# objective in each eta_i with D_t held (a minorise-maximise step),
# followed by the scale that maximises the prior (the likelihood does not
# change when every fitness is multiplied by one constant, so the scale is
# the prior's alone and the plain map would approach it only at the rate
# X / (X + s) of the most exposed nodes); SQUAREM (Varadhan and Roland,
# Scand. J. Statist. 35, 2008; the S3 step length, kept when its objective
# is no lower than the start's) accelerates it.  Each map is one pass.
# Alpha then solves the profile score g(alpha) = sum_j Z_j ln k_j - sum_j
# A_j ln k_j E_j at that fitness (E_j the class's fitness-weighted
# exposure, the same pass's), by secant steps kept inside a bracket once one
# is found.  Alternating single updates of alpha and eta creep along the
# ridge where degree and fitness trade credit; the profile steps across it.
# It starts from alpha and log fitness u (default: the prior's mean 1); bound
# = FALSE leaves out the marginal bound and its ln s derivative (NA).  With
# shape Inf the fitness is 1 and the fit is the one at alpha, which is
# estimate_alpha()'s when alpha is.
fitness_mm <- function(d, shape, max_iter, tol, call, alpha, u = NULL, fixed_alpha = FALSE,
                       curvature = NULL, bound = TRUE) {
  Z <- d$class_totals
  lk <- log(d$class_values)
  z <- d$node_events
  N <- d$N
  passes <- 0L
  Zlk <- sum(Z * lk)
  # The attachment weights at alpha, kept for the last alpha asked for (a
  # profile asks for one alpha many times), NULL where they are not finite.
  last <- list(alpha = NULL, A = NULL)
  weights <- function(alpha) {
    if (!identical(alpha, last$alpha)) {
      A <- exp(alpha * lk)
      last <<- list(alpha = alpha, A = if (all(is.finite(A))) A)
    }
    last$A
  }
  # The point at alpha with log fitness u, or (u = NULL) the update from the
  # node exposures X of the last pass: its fitness, its pass and objective
  # (-Inf where the weights are not finite, as an extrapolation may make
  # them).  The O(nodes) work is the engine's.
  at <- function(alpha, u = NULL, X = NULL) {
    A <- weights(alpha)
    if (is.null(A)) return(list(alpha = alpha, u = u, objective = -Inf))
    q <- engine_call(quorvelnet::qn_fitness_point(d$workspace, A, u, X, z, shape), call)
    if (!q$finite) return(list(alpha = alpha, u = q$u, objective = -Inf))
    passes <<- passes + 1L
    loglik <- alpha * Zlk + q$sum_zu - q$log_normaliser
    prior <- if (is.finite(shape)) shape * (q$sum_u - q$sum_fitness) else 0
    list(alpha = alpha, u = q$u, eta = q$fitness, p = q, loglik = loglik,
         objective = loglik + prior)
  }
  # The profile score at s: sum_j Z_j ln k_j - sum_j A_j ln k_j E_j.
  with_score <- function(s) {
    s$score <- Zlk - sum(weights(s$alpha) * lk * s$p$class_exposure)
    s
  }
  if (!is.finite(shape)) {
    s <- at(alpha, numeric(N))
    return(list(fitness = s$eta, alpha = s$alpha, logLik = s$loglik, objective = s$objective,
                bound = s$loglik, shape_score = NA_real_, iterations = 0L, passes = passes,
                converged = TRUE, p = s$p))
  }
  update <- function(s) at(s$alpha, X = s$p$node_exposure)
  iterations <- 0L
  # The fitness at alpha = s$alpha, from s's fitness, with its score.
  profile <- function(s, inner_tol = tol) {
    r <- squarem_ascent(s, update, function(u) at(s$alpha, u), function(s) s$u, max_iter,
                        inner_tol)
    iterations <<- iterations + r$iterations
    c(with_score(r$s), converged = r$converged)
  }
  s <- at(alpha, if (is.null(u)) numeric(N) else u)
  if (!is.finite(s$objective))
    input_error(sprintf(paste("the fitness model cannot start from alpha = %s: the attachment",
                              "weights are not finite"), format(alpha)), call)
  s <- profile(update(s))
  converged <- s$converged
  lo <- hi <- NULL
  previous <- NULL
  done <- fixed_alpha
  for (k in seq_len(if (fixed_alpha) 0L else max_iter)) {
    if (!converged) break
    if (s$score > 0) lo <- s else hi <- s
    if (is.null(previous) && isTRUE(curvature > 0)) {
      # A first step by the profile's curvature near here, from a fit at a
      # neighbouring shape.
      next_alpha <- s$alpha + s$score / curvature
    } else if (is.null(previous)) {
      # A first step of the size the information of alpha without fitness
      # suggests, and at least 0.02: the profile is flatter, often by a
      # factor of tens, and the secant steps need a second point that far.
      # Without information (one class value) alpha stays.
      info <- d$information
      if (is.null(info)) {
        # (or, when the view does not carry it, the pooled variance of ln k
        # under the exposures, which overstates the curvature)
        A <- exp(s$alpha * lk)
        info <- sum(A * lk^2 * s$p$class_exposure) - sum(A * lk * s$p$class_exposure)^2 / sum(Z)
      }
      next_alpha <- if (isTRUE(info > 0) && is.finite(info) && s$score != 0)
        s$alpha + sign(s$score) * max(abs(s$score) / info, 0.02) else s$alpha
    } else {
      next_alpha <- s$alpha - s$score * (s$alpha - previous$alpha) / (s$score - previous$score)
    }
    if (!is.null(lo) && !is.null(hi) &&
        !(is.finite(next_alpha) && next_alpha > min(lo$alpha, hi$alpha) &&
          next_alpha < max(lo$alpha, hi$alpha)))
      next_alpha <- (lo$alpha + hi$alpha) / 2
    if (!is.finite(next_alpha)) break
    next_alpha <- s$alpha + max(-1, min(1, next_alpha - s$alpha))
    # The rise the step promises, half the score times the step, is what the
    # fitness's updates are held to.  Far from the maximum the fitness need
    # only be as precise as the promise is large; near it, the promise and
    # the tolerance meet.
    promise <- abs(s$score * (next_alpha - s$alpha)) / 2
    done <- promise <= tol * abs(s$loglik)
    # The fitness moves with alpha along the ridge: the next profile starts
    # on the line through the last two profiles' fitness.
    start <- if (!is.null(previous))
      at(next_alpha, s$u + (next_alpha - s$alpha) / (s$alpha - previous$alpha) *
                       (s$u - previous$u))
    if (is.null(start) || !is.finite(start$objective)) start <- at(next_alpha, s$u)
    previous <- s
    loose <- 1e-3 * promise / abs(s$loglik)
    s <- profile(update(start), if (is.finite(loose)) max(tol, loose) else tol)
    converged <- s$converged
    if (done) break
  }
  if (converged && !done) converged <- FALSE
  if (!converged)
    warn_fit(sprintf("the fitness iteration did not converge in %d iterations", max_iter), call)
  X <- s$p$node_exposure
  slope <- if (!is.null(previous) && previous$alpha != s$alpha)
    (previous$score - s$score) / (s$alpha - previous$alpha)
  c(list(fitness = s$eta, alpha = s$alpha, logLik = s$loglik, objective = s$objective,
         curvature = if (isTRUE(slope > 0)) slope else NA_real_),
    if (bound) marginal_bound(s$loglik - sum(z * s$u), z, X, shape)
    else list(bound = NA_real_, shape_score = NA_real_),
    list(score = s$score, iterations = iterations, passes = passes, converged = converged,
         p = s$p,
         # d u / d alpha along the profile, from the last two alphas
         u_slope = if (!is.null(slope)) (s$u - previous$u) / (s$alpha - previous$alpha)))
}

# The variational bound on the likelihood with the fitness integrated out
# against its Gamma(s, s) prior, at the fit whose likelihood without the
# fitness's own terms is `rest` (alpha sum Z ln k - sum m_t ln D_t) and
# whose exposures are X: with each node's fitness Gamma(z + s, X + s),
#   rest + sum_i [ln G(z_i + s) - ln G(s) + s ln s - (z_i + s) ln(X_i + s)] + sum z,
# and its derivative in ln s at the fitted distributions (by the envelope
# theorem, the explicit one), which is zero where s is the bound's best.
marginal_bound <- function(rest, z, X, shape) {
  # The counts z take few distinct values: the special functions are taken
  # on those, which gives the same terms (and bits) at a fraction of the cost.
  counts <- unique(z)
  at <- match(z, counts)
  zs <- z + shape
  log_rate <- log(X + shape)
  list(bound = rest + sum(lgamma(counts + shape)[at] - lgamma(shape) + shape * log(shape) -
                            zs * log_rate) + sum(z),
       shape_score = shape * sum(digamma(counts + shape)[at] - digamma(shape) + log(shape) + 1 -
                                   log_rate - zs / (X + shape)))
}

# The variance of alpha: minus the inverse curvature of the profile
# log-posterior max_eta at alpha, which is the (alpha, alpha) entry of the
# inverse of the whole observed information (the implicit function theorem),
# from central differences of the profile score at alpha +- h.  h is at
# most a quarter of the standard error without fitness (the profile is
# flatter), so the difference's error, O(h^2) in the third derivative, is
# far below the statistical one.  Inf where alpha is not identified.
profile_variance <- function(d, fit, shape, h, max_iter, tol, call, estimated_shape = FALSE) {
  # Without a finite error of alpha alone (one class value, say) alpha is
  # not identified with fitness either.
  lk <- log(d$class_values)
  if (!is.finite(h) || h <= 0 || !all(is.finite(exp((fit$alpha + h) * lk))) ||
      !all(is.finite(exp((fit$alpha - h) * lk))))
    return(list(variance = Inf, slope = 0, passes = 0L))
  u <- log(fit$fitness)
  # Each profile starts on the line the fit's last steps followed.
  slope <- if (is.null(fit$u_slope)) 0 else fit$u_slope
  score <- function(step) {
    start <- u + step * slope
    if (!is.finite(sum(exp(start)))) start <- u
    fitness_mm(d, shape, max_iter, tol, call, fit$alpha + step, start, fixed_alpha = TRUE,
               bound = estimated_shape)
  }
  up <- score(h)
  down <- score(-h)
  curvature <- (down$score - up$score) / (2 * h)
  passes <- up$passes + down$passes
  if (estimated_shape && curvature > 0) {
    # The shape was the bound's best too: alpha's variance is the (alpha,
    # alpha) entry of the inverse of the curvature in (alpha, ln s), whose
    # other entries come from the bound's ln s derivative at alpha +- h
    # and at ln s +- k.
    k <- 0.05
    across <- (down$shape_score - up$shape_score) / (2 * h)
    wider <- fitness_mm(d, shape * exp(k), max_iter, tol, call, fit$alpha, u, fixed_alpha = TRUE)
    narrower <- fitness_mm(d, shape * exp(-k), max_iter, tol, call, fit$alpha, u,
                           fixed_alpha = TRUE)
    along <- (narrower$shape_score - wider$shape_score) / (2 * k)
    passes <- passes + wider$passes + narrower$passes
    det <- curvature * along - across^2
    if (along > 0 && det > 0) curvature <- det / along
  }
  list(variance = if (curvature > 0) 1 / curvature else if (curvature == 0) Inf else NA_real_,
       slope = (log(up$fitness) - log(down$fitness)) / (2 * h),
       passes = passes, converged = up$converged && down$converged)
}

# The standard error of each fitness at attachment values A by the delta
# method on ln eta_i, whose variance is taken as 1 / I_ii + (d ln eta_i /
# d alpha)^2 var(alpha): I_ii = eta_i X_i + s eta_i - sum_t m_t (A eta_i /
# D_t)^2 is the information on ln eta_i with alpha and the other fitnesses
# held, and the second term is what alpha's uncertainty adds along the
# profile (the block inverse of the information; slope 0 leaves it out).
# What it leaves out, the coupling of nodes through the normalisers, is of
# the order of the nodes' shares of D_t.
fitness_std_error <- function(d, fit, A, shape, slope, call) {
  p <- fitness_pass(d, A, fit$fitness, call, self_share = TRUE)
  info <- fit$fitness * (p$node_exposure + shape) - p$node_self_share
  fit$fitness * variance_root(1 / info + ifelse(slope == 0, 0, slope^2 * fit$variance))
}

#' @rdname estimate_fitness
#' @param x,object a \code{"quorvel_fitness"} object.
#' @param ... unused.
#' @export
print.quorvel_fitness <- function(x, ...) {
  cat("Fitness model: ", attachment_name(x),
      ", Gamma prior on the fitness of mean 1 and shape ", format(x$shape, digits = 4), "\n",
      sep = "")
  sel <- x$shape_selection
  if (!is.null(sel)) {
    cat(if (is.null(sel$lambda)) "shape" else "shape and lambda", " chosen by ",
        selection_name(x$select), " from ", nrow(sel), " candidates",
        if (!is.finite(x$shape)) ": none with fitness scores better than the model without it"
        else if (x$shape >= 20)
          sprintf(": a large shape, so fitness hardly matters here (its prior's sd is %.2f)",
                  1 / sqrt(x$shape)),
        "\n", sep = "")
  }
  if (x$attachment == "power")
    cat("alpha = ", format(x$alpha, digits = 6), " (standard error ",
        format(variance_root(x$variance), digits = 3), ")\n", sep = "")
  verdict <- heldout_verdict(x)
  if (!is.null(verdict)) cat(strwrap(verdict), sep = "\n")
  with_events <- x$node_events > 0
  if (is.finite(x$shape) && any(with_events)) {
    q <- stats::quantile(x$fitness[with_events], c(0.1, 0.5, 0.9), names = FALSE)
    cat("fitness of the ", sum(with_events), " nodes with events: 10%, 50%, 90% quantiles ",
        paste(format(q, digits = 3), collapse = ", "), "\n", sep = "")
  }
  cat("log-likelihood ", format(x$logLik, digits = 10), "; ", x$iterations, " iterations",
      if (!x$converged) " (not converged)", "\n", sep = "")
  invisible(x)
}

# In words, where the held-out events of the last steps disagree with the
# fitted fitness: better predicted without it (with alpha at both), or NULL.
heldout_verdict <- function(x) {
  # With ageing most held-out events go to nodes first seen after the cut,
  # scored at the prior's mean, while degree learns from their events in
  # the held-out steps: the comparison understates fitness and supports no
  # verdict (print.summary.quorvel_fitness() says so).
  if (!is.null(x$clock)) return(NULL)
  held <- unname(x$heldout)
  if (!is.finite(x$shape) || length(held) != 2 || anyNA(held) || held[2] <= held[1])
    return(NULL)
  paste0("The held-out events of the last steps are predicted better without fitness (",
         "held-out log-likelihood ", format(held[2] - held[1], digits = 4),
         " higher): the fitness fitted here does not carry over in time",
         if (x$attachment == "power")
           sprintf(", and alpha without it is %s (standard error %s)",
                   format(x$without$alpha, digits = 4),
                   format(variance_root(x$without$variance), digits = 3)),
         ". Fitness may be standing in for what the model leaves out",
         if (is.null(x$clock)) ", such as ageing", ".")
}

#' @rdname estimate_fitness
#' @return \code{fitness()} returns the estimated fitness, one per node,
#'   named by the node ids.
#' @export
fitness <- function(object, ...) UseMethod("fitness")

#' @rdname estimate_fitness
#' @export
fitness.quorvel_fitness <- function(object, ...) object$fitness
