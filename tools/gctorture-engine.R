# Every .Call routine of the engine on small inputs under gctorture(TRUE):
# a garbage collection at every allocation finds an R object the glue uses
# unprotected.  Each result must equal the same call's result without
# torture.  Run with `make check-gctorture`.
suppressMessages(library(quorvel))
set.seed(1)
net <- simulate_attachment(40, alpha = 1, edges_per_step = 2)
d <- with(net, attachment_data(from, to, time))
ev <- quorvel:::engine_events(d)
K <- length(d$class_values)
N <- length(d$node_ids)
make_workspace <- quote(quorvelnet::qn_fitness_workspace(d$node_changes, d$node_classes,
                                                         d$node_change_start, d$step_events,
                                                         N, K))
w <- eval(make_workspace)
calls <- list(
  ingest_numbers = quote(quorvelnet::qn_ingest(net$from, net$to, net$time)),
  ingest_strings = quote(quorvelnet::qn_ingest(paste0("n", net$from), paste0("n", net$to),
                                               rev(net$time))),
  fit = quote(quorvelnet::qn_fit(ev)),
  evaluate = quote(quorvelnet::qn_evaluate(ev, c(0.5, 1), TRUE)),
  step_totals = quote(quorvelnet::qn_step_totals(ev, 0.7)),
  exposure = quote(quorvelnet::qn_exposure(ev, rep(1, length(ev$step_events)))),
  expand = quote(quorvelnet::qn_expand(ev)),
  attachment = quote(quorvelnet::qn_attachment(ev, ev$class_values, 1e-10, 50)),
  simulate = quote({ set.seed(2); quorvelnet::qn_simulate(30, 1, 2L, 3, 1) }),
  window_parts = quote(quorvelnet::qn_window_parts(ev, d$node_changes, d$node_classes,
                                                   d$node_change_start, N, d$degrees, c(0, 5))),
  window_fit = quote(quorvelnet::qn_window_fit(ev, d$node_changes, d$node_classes,
                                               d$node_change_start, N, d$degrees, c(0, 5))),
  ingest_undirected_first = quote(quorvelnet::qn_ingest(net$from, net$to, net$time,
                                                        directed = FALSE,
                                                        first_contacts = TRUE)),
  penalised_step = quote(quorvelnet::qn_penalised_step(d$class_values, 2, d$class_totals,
                                                       rep(1, K), numeric(K), 5)),
  # (a workspace is an external pointer: compared by the pass at it)
  fitness_workspace = bquote(quorvelnet::qn_fitness_pass(.(make_workspace), d$class_values,
                                                         rep(1, N))),
  fitness_pass = quote(quorvelnet::qn_fitness_pass(w, d$class_values, rep(1, N), TRUE)),
  fitness_point = quote(quorvelnet::qn_fitness_point(w, d$class_values, exposure = rep(1, N),
                                                     node_events = as.numeric(d$node_events),
                                                     shape = 2)),
  refusal = quote(tryCatch(quorvelnet::qn_fit(list(changes = 1:2)), error = conditionMessage)))
failed <- character()
for (name in names(calls)) {
  plain <- eval(calls[[name]])
  gctorture(TRUE)
  tortured <- eval(calls[[name]])
  gctorture(FALSE)
  if (!identical(plain, tortured)) failed <- c(failed, name)
}
if (length(failed)) stop("results changed under gctorture: ", paste(failed, collapse = ", "))
cat("gctorture: all", length(calls), "engine calls gave their ordinary results\n")
