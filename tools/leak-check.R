# Long-run memory check: 200 consecutive ingestions and estimates of a
# network of 1e6 edges in one session.  The resident size must stay within
# 5 % of where it settles after the first ten.  Run with `make check-leaks`.
suppressMessages(library(quorvel))
rss_mb <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS", s, value = TRUE))) / 1024
}
set.seed(1)
net <- simulate_attachment(1e5, alpha = 1, edges_per_step = 10)
runs <- 200
rss <- numeric(runs)
for (i in seq_len(runs)) {
  d <- with(net, attachment_data(from, to, time))
  fit <- estimate_alpha(d)
  rm(d, fit)
  invisible(gc())
  rss[i] <- rss_mb()
}
settled <- rss[10]
worst <- max(abs(rss[11:runs] - settled)) / settled
cat(sprintf("leak check: %d runs of %d edges; resident %.1f MB after 10, %.1f to %.1f MB after; largest drift %.2f %%\n",
            runs, nrow(net), settled, min(rss[11:runs]), max(rss[11:runs]), 100 * worst))
if (worst > 0.05) quit(status = 1)
