#' Engine building blocks for quorvel
#'
#' @description
#' Low-level functions behind \pkg{quorvel}'s \code{attachment_data()},
#' \code{estimate_alpha()} and \code{simulate_attachment()}. They take plain
#' vectors and lists and return plain lists; they check only what they need
#' to read their inputs safely, and report problems as errors of the classes
#' of the C++ exceptions behind them (\code{"std::invalid_argument"},
#' \code{"quorvelnet::memory_shortfall"}, ...). Users call \pkg{quorvel}.
#'
#' @param from,to node ids: both numbers (integer or double) or both strings.
#' @param time the time of each edge: integer or double, without \code{NA}.
#' @param directed \code{FALSE} reads the edges (\code{qn_ingest()}) or
#'   grows the network (\code{qn_simulate()}) as undirected: both ends
#'   receive each edge, a node's class is its degree, and an edge between
#'   two nodes that exist is an event for each.
#' @param first_contacts \code{TRUE} keeps only the first edge of each pair
#'   of nodes (ordered, or unordered when undirected), in time order and
#'   then the order given; \code{repeats} counts the others.
#' @param events a list of event statistics: \code{changes} (integer),
#'   \code{change_start}, \code{step_events}, \code{class_values} and
#'   \code{class_totals} (double), as \code{qn_ingest()} returns them plus
#'   the class values.
#' @param start the first alpha of the Newton iteration (\code{qn_fit()}),
#'   or the starting values, one per class (\code{qn_attachment()}).
#' @param max_passes the most passes the iteration may make.
#' @param bound \code{qn_fit()} seeks alpha in \code{[-bound, bound]} (at
#'   most 50).
#' @param alpha exponent(s) at which to evaluate.
#' @param loglik whether to compute the log-likelihood as well.
#' @param weights one weight per step.
#' @param tolerance,max_maps the attachment function's iteration stops when
#'   one map changes no value by more than \code{tolerance} relative, or
#'   after \code{max_maps} maps.
#' @param lambda the strength of the roughness penalty (0: none), the sum of
#'   squared second divided differences of \eqn{\ln A_j} against
#'   \eqn{\ln k_j}.
#' @param values attachment values, one per class, not negative.
#' @param class_values,information the class values and the diagonal of
#'   the information, one per class: \code{qn_penalised_variances()}
#'   returns the diagonal of \eqn{(\mathrm{diag}(information) + 2 \lambda
#'   Q)^{-1}}, \eqn{Q} the penalty's matrix (\code{NA} when singular).
#' @param degrees,fix_alpha for \code{qn_offset_fit()}: the in-degree of
#'   each class, and whether to hold alpha at \code{alpha} (and maximise
#'   over the offset alone; else \code{alpha = NA} starts from alpha's
#'   estimate at \code{offset}); it returns \code{alpha}, \code{offset},
#'   \code{loglik}, \code{gradient} and the 2 x 2 \code{hessian} of the
#'   log-likelihood in (alpha, offset), \code{passes}, \code{converged},
#'   and \code{max_classes} and \code{unoccupied} as \code{qn_fit()}.
#' @param seeds for \code{qn_redraw()}: one pair of whole numbers below
#'   \eqn{2^{32}} per replicate; it returns the class totals of each
#'   replicate (a classes x replicates matrix), the events of every step
#'   redrawn from \code{values} with the class sizes kept.
#' @param progress for \code{qn_redraw()} and \code{qn_simulate()}:
#'   \code{NULL}, or a function called on the calling thread between
#'   chunks of the work (about \eqn{2^{20}}{2^20} events of a round of
#'   replicates, \eqn{2^{18}}{2^18} edges), with the share of the work done
#'   (a progress bar's update).
#' @param first the first step (from 1) whose terms \code{qn_log_totals()}
#'   adds.
#' @param fitness \code{NULL}, or one positive fitness per node (the
#'   initial nodes first): an edge picks a node with probability
#'   proportional to its weight times its fitness.
#' @param weights \code{NULL} for the weights \eqn{(d + offset)^\alpha}, or a
#'   function of a vector of in-degrees that returns their positive finite
#'   weights (called with chunks of in-degrees as the simulation reaches
#'   them).
#' @param steps,edges_per_step,initial,offset as for
#'   \code{quorvel::simulate_attachment()}; \code{edges_per_step} an integer
#'   vector.
#'
#' @details
#' The event statistics hold the steps x classes matrix of class sizes as
#' its changes: \code{changes} are signed class numbers (+j adds a member
#' to class j, -j removes one), those of step t at positions
#' \code{change_start[t] + 1} to \code{change_start[t + 1]}.
#'
#' \code{qn_ingest()} returns \code{degrees}, \code{class_totals},
#' \code{step_events}, \code{step_edge} (an edge of each step, for its
#' time), \code{changes}, \code{change_start}, \code{self_loops},
#' \code{unseen_targets}, \code{repeats}, \code{fit_steps} (the steps holding the first
#' 75\% of the events), \code{fit_totals} (their class totals) and
#' \code{nodes}: \code{first} (where each node, in order of first
#' appearance, is first seen: \code{e} for the target of edge \code{e},
#' \code{-e} for its source), \code{events}, \code{in_degree}, and its
#' class changes \code{changes} (node numbers), \code{classes} and
#' \code{change_start}, grouped by step as \code{changes} is; and
#' \code{node_ids}, each node's id (\code{NULL} for ids given as strings).
#' \code{qn_fit()} returns \code{alpha},
#' \code{information}, \code{passes}, \code{converged} and
#' \code{max_classes} (the most classes with members at one step) and
#' \code{unoccupied} (the classes without members at any step);
#' \code{qn_evaluate()} the \code{score}, \code{information}, its
#' derivative \code{slope} and \code{loglik} at each alpha; \code{qn_step_totals()} the sums
#' \eqn{\sum_j n_{tj} k_j^\alpha}; \code{qn_attachment()} the nonparametric attachment
#' values from \code{start} (\code{values}, 1 at the first class with
#' events), \code{information_terms} (\eqn{\sum_t m_t n_{tj}^2 / D_t^2}),
#' \code{exposures} (\eqn{\sum_t n_{tj} m_t / D_t}), \code{maps},
#' \code{converged}, \code{change}, \code{loglik}, \code{penalty} (the
#' penalty at the values) and \code{solved} (whether every penalised map
#' solved its Newton system) and \code{groups} (for each class with events,
#' its group of classes whose free values the likelihood ties together, by
#' sharing steps; \code{NA} for the others); \code{qn_log_totals()} the sum of
#' \eqn{m_t \ln D_t} over the steps from \code{first} on at the values;
#' \code{qn_exposure()} the sums
#' \eqn{\sum_t n_{tj} w_t}; \code{qn_cooccupancy()} the \eqn{K \times K}{K x K}
#' matrix \eqn{a_j a_k \sum_t m_t n_{tj} n_{tk} / D_t^2}{a_j a_k sum_t m_t n_tj
#' n_tk / D_t^2} at positive values \eqn{a}, the dense part of the
#' attachment function's information (time of the order of changes times
#' classes); \code{qn_ageing_fit()} the maximum-likelihood fit of
#' \eqn{k^\alpha g_b}{k^alpha g_b}, \eqn{g_b} the value of the bin of each
#' node's clock (its age or recency): \code{alpha}, \code{theta}
#' (\eqn{\ln g_b}{ln g_b} after the first bin), \code{breaks}, \code{loglik},
#' \code{score}, \code{information}, \code{bin_events},
#' \code{bin_exposure}, \code{iterations} and \code{converged};
#' \code{qn_ageing_heldout()} the held-out comparison of a fit's bins
#' (\code{control} with the held-out split last): \code{heldout} (with and
#' without ageing) and \code{problem}; \code{qn_ageing_attachment()} free
#' attachment values and the clock's together (\code{class_data} with the
#' classes' \code{totals} and the \code{start}; \code{control} =
#' \code{c(lambda, age_lambda, iterations, tolerance)}): \code{values},
#' \code{value_se}, \code{exposure}, \code{theta}, \code{theta_se},
#' \code{breaks}, \code{middles}, \code{bin_events}, \code{reference},
#' \code{loglik}, \code{penalty}, \code{change}, \code{iterations} and
#' \code{converged};
#' \code{qn_simulate_ageing()} a network grown under
#' \eqn{(d + k_0)^\alpha g(c)}{(d + k0)^alpha g(c)}, as a data frame of
#' \code{from}, \code{to} and \code{time};
#' \code{qn_expand()} the dense matrix;
#' \code{qn_simulate()} the lists \code{from}, \code{to}, \code{time};
#' \code{qn_available_memory()} the bytes the process can still take
#' (\code{Inf} where the system does not say). Every routine that reads event
#' statistics first checks their values as \code{qn_check_values()} does
#' (counts finite and not negative; class values positive, finite and
#' increasing; class totals adding up to the events), and refuses
#' others with an error of class \code{"std::invalid_argument"} that names
#' the field, the position and the value. \code{qn_checksum()} gives a
#' checksum of the changes, their offsets, the step events and the class
#' totals (a string); event statistics with an element \code{checksum} must
#' match it. \code{qn_fields_checksum()} gives one of a list of integer or
#' double vectors (or \code{NULL}s), each bound to its position in the list
#' and each element to its position in its vector.
#'
#' The checks and block anchors the routines read from the changes are made
#' once and kept for the session (the four most recent): a later call on
#' statistics with the same changes and offsets (found by their checksum
#' and sizes) skips that read of all the changes, and still checks that every
#' change is a class number. Statistics edited by hand differ and are
#' checked and prepared again. \code{qn_forget_preparations()} drops the
#' kept ones.
#'
#' Every routine runs its parallel regions on the team asked for: the
#' option \code{quorvel.threads} where it is set (a whole number of at
#' least 1; anything else is an error of class
#' \code{"quorvelnet::setting_error"}), else \env{OMP_NUM_THREADS} where it
#' is set (one it cannot read is said once and passed over), else half the
#' processors, rounded down (at least 1). The team never exceeds the processors the
#' process may run on (its CPU affinity, and a cgroup v2 CPU quota), the
#' threads the user may still start (\code{ulimit -u}) or the thread
#' stacks the address space left holds (\code{ulimit -v}, after the bytes
#' the call sizes for its data); one thread in a forked process
#' (\code{parallel::mclapply}). The processors and the threads the user
#' runs are read when the team asked for changes, not at every call. A
#' call given fewer threads than asked for says so, with a message, once
#' per session. \code{qn_team_begin()} sets that team for parallel work
#' outside these routines and returns \code{previous} (the setting to give
#' \code{qn_team_end()}), \code{team}, \code{wanted}, \code{limit}
#' (why the team is smaller, or \code{""}) and \code{processors}.
#'
#' @return See Details.
#' @keywords internal
#' @name quorvelnet-engine
#' @useDynLib quorvelnet, .registration = TRUE
#' @importFrom Rcpp evalCpp
NULL

#' @rdname quorvelnet-engine
#' @export
qn_ingest <- function(from, to, time, directed = TRUE, first_contacts = FALSE)
  .Call(quorvelnet_ingest, from, to, time, directed, first_contacts)

#' @rdname quorvelnet-engine
#' @export
qn_fit <- function(events, start = 1, max_passes = 100L, bound = 2)
  .Call(quorvelnet_fit, events, start, max_passes, bound)

#' @rdname quorvelnet-engine
#' @export
qn_evaluate <- function(events, alpha, loglik = FALSE)
  .Call(quorvelnet_evaluate, events, as.double(alpha), loglik)

#' @rdname quorvelnet-engine
#' @param probs for \code{qn_row_quantiles()}: probabilities in [0, 1]; it
#'   returns the quantiles of each row of the double matrix \code{x}, as
#'   \code{quantile(type = 7, na.rm = TRUE)} gives them (\code{NaN} for a
#'   row without values), a rows x probabilities matrix.
#' @export
qn_row_quantiles <- function(x, probs) .Call(quorvelnet_row_quantiles, x, as.double(probs))

#' @rdname quorvelnet-engine
#' @export
qn_step_totals <- function(events, alpha) .Call(quorvelnet_step_totals, events, alpha)

#' @rdname quorvelnet-engine
#' @export
qn_attachment <- function(events, start, tolerance = 1e-10, max_maps = 1000, lambda = 0)
  .Call(quorvelnet_attachment, events, as.double(start), tolerance, max_maps, as.double(lambda))

#' @rdname quorvelnet-engine
#' @export
qn_log_totals <- function(events, values, first = 1)
  .Call(quorvelnet_log_totals, events, as.double(values), first)

#' @rdname quorvelnet-engine
#' @export
qn_offset_fit <- function(events, degrees, alpha, offset, fix_alpha = FALSE, max_passes = 200)
  .Call(quorvelnet_offset_fit, events, as.double(degrees), as.double(alpha), as.double(offset),
        fix_alpha, max_passes)

#' @rdname quorvelnet-engine
#' @export
qn_redraw <- function(events, values, seeds, progress = NULL)
  .Call(quorvelnet_redraw, events, as.double(values), as.double(seeds), progress)

#' @rdname quorvelnet-engine
#' @param z,e,phi for \code{qn_penalised_step()}: the events, the exposures
#'   and the log values of the classes (one each per class).
#' @param max_steps the most Newton steps \code{qn_penalised_step()} takes.
#' @details \code{qn_penalised_step()} maximises \eqn{\sum_j (z_j \phi_j -
#'   e_j e^{\phi_j}) - \lambda P(\phi)}{sum_j (z_j phi_j - e_j exp(phi_j)) -
#'   lambda P(phi)} from \code{phi} (the penalised minorise-maximise map of
#'   the attachment values) and returns \code{phi}, \code{solved} (\code{FALSE}
#'   when a Hessian was singular) and \code{newton_steps}.
#' @export
qn_penalised_step <- function(class_values, lambda, z, e, phi, max_steps = 1)
  .Call(quorvelnet_penalised_step, as.double(class_values), as.double(lambda), as.double(z),
        as.double(e), as.double(phi), as.double(max_steps))

#' @rdname quorvelnet-engine
#' @export
qn_penalised_variances <- function(class_values, lambda, information)
  .Call(quorvelnet_penalised_variances, as.double(class_values), as.double(lambda),
        as.double(information))

#' @rdname quorvelnet-engine
#' @export
qn_exposure <- function(events, weights) .Call(quorvelnet_exposure, events, weights)

#' @rdname quorvelnet-engine
#' @export
qn_expand <- function(events) .Call(quorvelnet_expand, events)

#' @rdname quorvelnet-engine
#' @export
qn_simulate <- function(steps, alpha, edges_per_step, initial, offset, weights = NULL,
                        fitness = NULL, directed = TRUE, progress = NULL)
  .Call(quorvelnet_simulate, steps, alpha, edges_per_step, initial, offset, weights, fitness,
        directed, progress)

#' @rdname quorvelnet-engine
#' @param first each window's first step (from 0), increasing from 0.
#' @param degrees each class's degree.
#' @export
qn_window_parts <- function(events, node_changes, node_classes, node_change_start, nodes,
                            degrees, first)
  .Call(quorvelnet_window_parts, events, node_changes, node_classes, node_change_start,
        as.double(nodes), as.double(degrees), as.double(first))

#' @rdname quorvelnet-engine
#' @details \code{qn_window_fit()} estimates alpha over all steps and in
#'   each window (windows starting at the steps \code{first}), from one
#'   preparation of the changes with a block starting at each window: a
#'   list of \code{overall} (\code{alpha}, \code{information},
#'   \code{passes}, \code{converged}, \code{bound}, the interval last
#'   searched, \code{max_classes}, \code{loglik} at the estimate, and
#'   \code{unoccupied} as \code{qn_fit()}) and \code{windows} (the same
#'   but \code{unoccupied}, one element per window).  Each search is that of
#'   \code{qn_fit()} in \code{[-2, 2]}, from 1 for all steps and from that
#'   estimate for the windows, and again in \code{[-20, 20]} where it stops
#'   at an end.
#' @export
qn_window_fit <- function(events, node_changes, node_classes, node_change_start, nodes,
                          degrees, first)
  .Call(quorvelnet_window_fit, events, node_changes, node_classes, node_change_start,
        as.double(nodes), as.double(degrees), as.double(first))

#' @rdname quorvelnet-engine
#' @export
qn_available_memory <- function() .Call(quorvelnet_available_memory)

#' @rdname quorvelnet-engine
#' @export
qn_team_begin <- function() .Call(quorvelnet_team_begin)

#' @rdname quorvelnet-engine
#' @param previous the setting \code{qn_team_begin()} returned.
#' @export
qn_team_end <- function(previous) invisible(.Call(quorvelnet_team_end, previous))

#' @rdname quorvelnet-engine
#' @param changes,change_start the changes of the class sizes and their
#'   offsets per step.
#' @export
qn_checksum <- function(changes, change_start, step_events, class_totals)
  .Call(quorvelnet_checksum, changes, change_start, step_events, class_totals)

#' @rdname quorvelnet-engine
#' @export
qn_cooccupancy <- function(events, values) .Call(quorvelnet_cooccupancy, events, values)

#' @rdname quorvelnet-engine
#' @param nodes,step_data,class_data for \code{qn_ageing_fit()}: lists of the
#'   nodes' \code{birth}, \code{events}, \code{changes}, \code{classes} and
#'   \code{change_start}; the steps' \code{events} and \code{time}; the
#'   classes' \code{degrees} and \code{log_values}.
#' @param clock \code{"age"} or \code{"recency"}.
#' @param breaks the bins' starts after the first (empty for default bins).
#' @param bins the number of default bins.
#' @param control the start of alpha, the most iterations, the tolerance,
#'   the penalty on ln g (0 free bins, \code{Inf} a power law of the clock,
#'   \code{NaN} chosen by held-out likelihood) and the held-out split (the
#'   steps fitted; a number with \code{qn_ageing_heldout()}).
#' @export
qn_ageing_fit <- function(nodes, step_data, class_data, clock, breaks, bins, control)
  .Call(quorvelnet_ageing_fit, nodes, step_data, class_data, clock, breaks, bins, control)

#' @rdname quorvelnet-engine
#' @export
qn_ageing_heldout <- function(nodes, step_data, class_data, clock, breaks, control)
  .Call(quorvelnet_ageing_heldout, nodes, step_data, class_data, clock, breaks, control)

#' @rdname quorvelnet-engine
#' @export
qn_ageing_attachment <- function(nodes, step_data, class_data, clock, breaks, bins, control)
  .Call(quorvelnet_ageing_attachment, nodes, step_data, class_data, clock, breaks, bins, control)

#' @rdname quorvelnet-engine
#' @param shapes the candidates for the fitness prior's shape (increasing;
#'   \code{Inf} for no fitness) when the last entry of \code{control}, the
#'   shape, is \code{NaN}.
#' @export
qn_ageing_fitness <- function(nodes, step_data, class_data, clock, breaks, bins, control, shapes)
  .Call(quorvelnet_ageing_fitness, nodes, step_data, class_data, clock, breaks, bins, control,
        shapes)

#' @rdname quorvelnet-engine
#' @param g the ageing function's values at the clock readings 0 ... steps.
#' @export
qn_simulate_ageing <- function(steps, alpha, edges_per_step, initial, offset, g, clock,
                               weights = NULL, fitness = NULL, directed = TRUE)
  .Call(quorvelnet_simulate_ageing, steps, alpha, edges_per_step, initial, offset, g, clock,
        weights, fitness, directed)

#' @rdname quorvelnet-engine
#' @param fields a list of integer or double vectors, or \code{NULL}s.
#' @export
qn_fields_checksum <- function(fields) .Call(quorvelnet_fields_checksum, fields)

#' @rdname quorvelnet-engine
#' @export
qn_forget_preparations <- function() invisible(.Call(quorvelnet_forget_preparations))

#' @rdname quorvelnet-engine
#' @param step_events,class_totals,class_values the event statistics' values.
#' @param whole whether the counts must also be whole numbers (then the class
#'   totals must add up to the events exactly, else to 1e-9 relative).
#' @export
qn_check_values <- function(step_events, class_totals, class_values, whole = FALSE)
  invisible(.Call(quorvelnet_check_values, step_events, class_totals, class_values, whole))

#' @rdname quorvelnet-engine
#' @param x,y for \code{qn_first_mismatch()}, double vectors of one length,
#'   and \code{offset} a double: the
#'   first position at which \code{x} differs from \code{y + offset}, as
#'   \code{which(x != y + offset)[1]} finds it (comparisons with \code{NA}
#'   or \code{NaN} are passed over), or \code{NA}; by all threads.
#' @export
qn_first_mismatch <- function(x, y, offset) .Call(quorvelnet_first_mismatch, x, y, offset)

#' @rdname quorvelnet-engine
#' @details \code{qn_any_na(x)} is \code{anyNA(x)} for a logical,
#'   integer, double or character vector \code{x} (\code{NaN} counts as
#'   \code{NA}), read by all threads.
#' @export
qn_any_na <- function(x) .Call(quorvelnet_any_na, x)

#' @rdname quorvelnet-engine
#' @details \code{qn_results_held()} gives the bytes of the engine's large
#'   results (the columns of \code{qn_ingest()}, a simulated edge list)
#'   still allocated. They are allocated outside R's vector heap, which R
#'   would collect garbage to grow; a call collects instead when the results
#'   held have grown by more than the larger of 64 MB and half its own
#'   results since the last such collection.
#' @export
qn_results_held <- function() .Call(quorvelnet_results_held)

#' @rdname quorvelnet-engine
#' @param node_changes,node_classes,node_change_start the nodes' class
#'   changes, as \code{attachment_data()} keeps them.
#' @param nodes,classes the numbers of nodes and classes.
#' @details \code{qn_fitness_workspace()} arranges the nodes' class changes
#'   for \code{qn_fitness_pass()} (12 bytes a change): an external pointer
#'   for the current session, which keeps the vectors it reads.
#' @export
qn_fitness_workspace <- function(node_changes, node_classes, node_change_start, step_events,
                                 nodes, classes)
  .Call(quorvelnet_fitness_workspace, node_changes, node_classes, node_change_start,
        step_events, as.double(nodes), as.double(classes))

#' @rdname quorvelnet-engine
#' @param workspace the result of \code{qn_fitness_workspace()}.
#' @param attachment,fitness positive values, one per class and one per node.
#' @details \code{qn_fitness_pass()} evaluates the fitness model (an event
#'   of step t selects node i with probability proportional to
#'   \code{attachment[c_i(t)] * fitness[i]}) in one pass over the nodes'
#'   class changes and returns \code{log_normaliser} (the sum over steps of
#'   \eqn{m_t \ln D_t}{m_t ln D_t}, D_t the sum of the weights of the nodes that exist),
#'   \code{node_exposure} (each node's sum of \eqn{m_t A / D_t}{m_t A / D_t} over the
#'   steps it exists in), \code{class_exposure} (each class's sum of
#'   \eqn{m_t W_j(t) / D_t}{m_t W_j(t) / D_t}, W_j(t) the fitness in the class) and
#'   \code{empty_step} (the first step with events and no node of positive
#'   weight, or 0); with \code{self_share = TRUE} also
#'   \code{node_self_share}, each node's sum of \eqn{m_t (A \eta / D_t)^2}{m_t
#'   (A eta / D_t)^2}. The class exposures are the same bits run to run at a
#'   fixed team size, the rest at every team size.
#' @param self_share \code{TRUE} or \code{FALSE}.
#' @export
qn_fitness_pass <- function(workspace, attachment, fitness, self_share = FALSE)
  .Call(quorvelnet_fitness_pass, workspace, attachment, fitness, self_share)

#' @rdname quorvelnet-engine
#' @param u,exposure,node_events,shape for \code{qn_fitness_point()}: the log
#'   fitness of the point, or (\code{u = NULL}) the node exposures of the last
#'   pass, from which the point is the update \eqn{(z + s) / (X + s)}{(z + s)
#'   / (X + s)} rescaled to mean 1 (\code{shape} s, \code{node_events} z).
#' @details \code{qn_fitness_point()} returns the point's \code{u} and
#'   \code{fitness}, the sums \code{sum_u}, \code{sum_fitness} and
#'   \code{sum_zu} (of z u), \code{finite} and, where they are finite,
#'   what \code{qn_fitness_pass()} returns at the point.
#' @export
qn_fitness_point <- function(workspace, attachment, u = NULL, exposure = NULL, node_events,
                             shape = Inf)
  .Call(quorvelnet_fitness_point, workspace, attachment, u, exposure, node_events,
        as.double(shape))
