# The offset's joint fit (estimate_alpha(d, offset = "estimate")) against a
# brute-force profile of the same likelihood on small random networks,
# where the likelihood is flat and often not concave: for each network the
# profile max_alpha l(alpha, k0) is evaluated on a grid of 300 values of
# ln(k0 + m) (m the smallest degree; optimize() over alpha in [-10, 10] at
# each) and refined by optimize() around the grid's best.  Reports how often
# the fit's log-likelihood falls short of the profile's maximum (by more
# than 1e-6) where that maximum lies inside alpha's range, the passes, and
# the warnings.  A maximum of the profile at alpha = +-10 is the search's
# limit (the power law tending to an exponential of the degree), which the
# fit warns of; a shortfall there is not counted.
#
#   Rscript tools/offset-fit-profile.R [networks]
suppressPackageStartupMessages(library(quorvel))
args <- commandArgs(trailingOnly = TRUE)
networks <- if (length(args) >= 1) as.integer(args[1]) else 200L

profile_at <- function(d, k0) {
  m <- as.matrix(d)
  z <- d$class_totals
  s <- d$step_events
  v <- d$degrees + k0
  f <- function(a) {
    S <- as.vector(m %*% v^a)
    a * sum(z * log(v)) - sum(s[s > 0] * log(S[s > 0]))
  }
  o <- optimize(f, c(-10, 10), maximum = TRUE, tol = 1e-10)
  c(loglik = o$objective, at_limit = abs(abs(o$maximum) - 10) < 1e-3)
}

brute <- function(d) {
  m <- min(d$degrees)
  lo <- if (m > 0) log(m) else -20
  g <- seq(lo, 12, length.out = 300)
  p <- vapply(g, function(x) profile_at(d, exp(x) - m), numeric(2))
  i <- which.max(p[1, ])
  r <- optimize(function(x) profile_at(d, max(0, exp(x) - m))[["loglik"]],
                c(g[max(1, i - 1)], g[min(300, i + 1)]), maximum = TRUE, tol = 1e-10)
  best <- if (r$objective > p[1, i]) profile_at(d, max(0, exp(r$maximum) - m)) else p[, i]
  best
}

rows <- NULL
for (seed in seq_len(networks)) {
  set.seed(seed)
  n <- sample(30:150, 1)
  N <- sample(8:40, 1)
  d <- tryCatch(attachment_data(sample(N, n, TRUE), sample(N, n, TRUE),
                                sort(sample(n %/% 2, n, TRUE)), directed = seed %% 2 == 1),
                error = function(e) NULL)
  if (is.null(d) || sum(d$class_totals) < 5) next
  warned <- character()
  fit <- withCallingHandlers(estimate_alpha(d, offset = "estimate"), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  b <- brute(d)
  rows <- rbind(rows, data.frame(seed = seed, undirected = seed %% 2 == 0,
                                 short = b[["loglik"]] - as.numeric(logLik(fit)),
                                 profile_at_limit = as.logical(b[["at_limit"]]),
                                 passes = fit$passes, warned = length(warned) > 0,
                                 at_zero = isTRUE(fit$offset_at_zero)))
}
inside <- !rows$profile_at_limit
cat(sprintf("%d networks; profile maximum inside alpha's range in %d\n", nrow(rows), sum(inside)))
cat(sprintf("fit short of it by more than 1e-6: %d (largest %.3g)\n",
            sum(rows$short[inside] > 1e-6), max(c(0, rows$short[inside]))))
cat(sprintf("fit at k0 = 0: %d; with a warning: %d\n", sum(rows$at_zero), sum(rows$warned)))
cat("passes:", format(quantile(rows$passes, c(0.5, 0.9, 1))), "(median, 90%, max)\n")
