# The fitness model's likelihoods computed the slow, obvious way.

# The objective at log attachment values log_A (one per class) and log
# fitness u, by replaying the nodes' class changes step by step: the
# likelihood with the fitness's Gamma(s, s) prior integrated out, bounded
# through the mean of each ln D_t.  Its prior part is s (u - e^u) per node:
# (z + s) ln eta - s eta with the events' ln eta.
brute_objective <- function(d, log_A, u, shape) {
  A <- exp(log_A)
  eta <- exp(u)
  state <- rep(0L, length(eta))
  value <- sum(d$class_totals * log_A) + sum(d$node_events * u) + sum(shape * (u - eta))
  for (t in seq_along(d$step_events)) {
    i <- seq_len(d$node_change_start[t + 1] - d$node_change_start[t]) + d$node_change_start[t]
    state[d$node_changes[i]] <- d$node_classes[i]
    alive <- state > 0
    value <- value - d$step_events[t] * log(sum(A[state[alive]] * eta[alive]))
  }
  value
}

# The power law's objective at alpha.
brute_posterior <- function(d, alpha, u, shape)
  brute_objective(d, alpha * log(d$class_values), u, shape)

# The held-out log-likelihood of the events after time `cut_time` under log
# attachment log_A(k) (a function of the class value, in-degree + offset)
# and fitness eta (named by node id; others 1), by replaying the edge list.
brute_heldout <- function(net, cut_time, log_A, eta, offset = 1) {
  degree <- c()
  score <- 0
  for (t in sort(unique(net$time))) {
    e <- net[net$time == t & net$from != net$to, ]
    old <- names(degree)
    if (t > cut_time) {
      hit <- as.character(e$to[as.character(e$to) %in% old])
      if (length(hit)) {
        w <- ifelse(old %in% names(eta), eta[old], 1)
        D <- sum(exp(log_A(degree + offset)) * w)
        wh <- ifelse(hit %in% names(eta), eta[hit], 1)
        score <- score + sum(log_A(degree[hit] + offset) + log(wh)) - length(hit) * log(D)
      }
    }
    ids <- unique(as.character(c(rbind(e$from, e$to))))
    new <- setdiff(ids, old)
    degree[new] <- 0
    tab <- table(as.character(e$to))
    degree[names(tab)] <- degree[names(tab)] + as.vector(tab)
  }
  score
}
