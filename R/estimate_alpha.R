
estimate_alpha <- function(class_totals, class_sizes, step_events, class_values) {
  .Call(quorvel_estimate_alpha_core,
        class_totals, class_sizes, step_events, class_values)
}
