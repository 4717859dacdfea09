# A network grown with ageing, in plain R: at each time 1, 2, ..., `steps`
# one new node sends `per_step` edges to nodes seen before, each chosen
# with probability proportional to (in-degree + 1)^alpha g(clock), the
# clock its age (time - birth) or its recency (time since it last received
# an edge, its birth if never).  Two initial nodes are born at time 0.
simulate_ageing_r <- function(steps, per_step, alpha, g, clock = "age") {
  n <- steps + 2
  birth <- c(0, 0, seq_len(steps))
  last <- birth
  indeg <- numeric(n)
  from <- to <- time <- numeric(0)
  from <- c(from, 2)
  to <- c(to, 1)
  time <- c(time, 0)
  indeg[1] <- 1
  last[1] <- 0
  for (t in seq_len(steps)) {
    old <- seq_len(t + 1)
    reading <- if (clock == "age") t - birth[old] else t - last[old]
    w <- (indeg[old] + 1)^alpha * g(reading)
    pick <- old[sample.int(length(old), per_step, replace = TRUE, prob = w)]
    from <- c(from, rep(t + 2, per_step))
    to <- c(to, pick)
    time <- c(time, rep(t, per_step))
    for (j in pick) indeg[j] <- indeg[j] + 1
    last[unique(pick)] <- t
  }
  data.frame(from = from, to = to, time = time)
}

# The log-likelihood of k^alpha g_b from the edges alone: the candidates of
# time t are the nodes seen at an earlier time, with their in-degree before
# t, and each edge to one of them is an event.  breaks: the bins' starts
# after the first; theta: ln g of bins 2, 3, ...  Only the times from
# `from` to `to` are scored.  With `values`, A_k by in-degree k = 0, 1, ...
# replaces (k + offset)^alpha; with `fitness` (named by node id) each
# node's weight is multiplied by its fitness.
ageing_loglik_r <- function(edges, alpha, theta, breaks, clock = "age", offset = 1,
                            births = NULL, from = -Inf, values = NULL, to = Inf,
                            fitness = NULL) {
  g <- exp(c(0, theta))
  ids <- unique(c(rbind(edges$from, edges$to)))
  eta <- if (is.null(fitness)) rep(1, length(ids)) else unname(fitness[as.character(ids)])
  first <- sapply(ids, function(i) min(edges$time[edges$from == i | edges$to == i]))
  birth <- if (is.null(births)) first else births[as.character(ids)]
  indeg <- numeric(length(ids))
  last <- birth
  l <- 0
  for (t in sort(unique(edges$time))) {
    e <- edges[edges$time == t, ]
    cand <- which(first < t)
    tgt <- match(e$to, ids)
    ev <- tgt[tgt %in% cand]
    if (length(ev)) {
      reading <- if (clock == "age") t - birth else t - last
      b <- findInterval(reading, breaks) + 1
      # values: A by in-degree (from 0) in place of the power law.
      w <- (if (is.null(values)) (indeg + offset)^alpha else values[indeg + 1]) * g[b] * eta
      if (t >= from && t <= to) l <- l + sum(log(w[ev])) - length(ev) * log(sum(w[cand]))
      last[unique(ev)] <- t
    }
    for (j in tgt) indeg[j] <- indeg[j] + 1
  }
  l
}
