estimate_alpha <- function(class_totals, class_sizes, step_events, class_values) {
  call <- sys.call()
  if (missing(class_sizes) && is.list(class_totals) &&
      all(c("class_totals", "class_sizes", "step_events", "class_values") %in%
          names(class_totals))) {
    data <- class_totals
    class_totals <- data$class_totals
    class_sizes <- data$class_sizes
    step_events <- data$step_events
    class_values <- data$class_values
  }
  check_inputs(class_totals, class_sizes, step_events, class_values, call)

  # The registered routine itself: no validation of its own, results exactly
  # as documented for direct .Call users.
  est <- .Call(quorvel_estimate_alpha_core,
               class_totals, class_sizes, step_events, class_values)

  steps <- nrow(class_sizes)
  if (abs(abs(est$alpha) - 2) <= 1e-8)
    warn_fit("the maximum may lie outside [-2, 2]", call)
  if (!is.finite(est$variance) || est$variance <= 0)
    warn_fit("the observed information is not positive and finite, so the variance is not usable",
             call)

  structure(
    list(alpha = est$alpha,
         variance = est$variance,
         steps = steps,
         classes = length(class_values),
         events = sum(step_events[seq_len(steps)]),
         data = list(class_totals = class_totals, class_sizes = class_sizes,
                     step_events = step_events, class_values = class_values),
         call = call),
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
  invisible()
}

input_error <- function(message, call) {
  stop(structure(class = c("quorvel_input_error", "error", "condition"),
                 list(message = message, call = call)))
}

warn_fit <- function(message, call) {
  warning(structure(class = c("quorvel_fit_warning", "warning", "condition"),
                    list(message = message, call = call)))
}
