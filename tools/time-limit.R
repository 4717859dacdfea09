# How soon a time limit ends the calls that run for seconds: each call runs
# under setTimeLimit(elapsed = 1), and the time from its start to its
# error is printed (the target: within 1.5 s).  The engine and the R loops
# poll between chunks of work; a call that ends before its limit prints
# "done".
#   R_LIBS=build/lib Rscript tools/time-limit.R [edges]   (1e7)
args <- commandArgs(trailingOnly = TRUE)
edges <- if (length(args) > 0) as.numeric(args[1]) else 1e7
suppressMessages(library(quorvel))
set.seed(1)
net <- simulate_attachment(edges / 10, alpha = 1, edges_per_step = 10)
d <- attachment_data(net)
fit <- estimate_alpha(d)
calls <- list(
  "simulate_attachment(), fixed alpha" =
    quote(simulate_attachment(edges / 10, alpha = 1, edges_per_step = 10)),
  "simulate_attachment(), alpha per step" =
    quote(simulate_attachment(edges / 10, alpha = function(t) 1 + 0.2 * sin(t / 1000),
                              edges_per_step = 10)),
  "attachment_data()" = quote(attachment_data(net)),
  "estimate_fitness()" = quote(estimate_fitness(d)),
  "attachment_function(), lambda chosen" = quote(attachment_function(d)),
  "attachment_function(), bootstrap band" = quote(attachment_function(d, lambda = 1,
                                                                      band = "bootstrap")),
  "plot(fit, band = \"bootstrap\")" = quote({
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    plot(fit, band = "bootstrap")
  }))
cat(sprintf("%g edges, %d threads; elapsed until a 1 s limit stops the call:\n", edges,
            quorvelnet::qn_team_begin()$team))
for (name in names(calls)) {
  t0 <- Sys.time()
  stopped <- tryCatch({
    setTimeLimit(elapsed = 1, transient = TRUE)
    eval(calls[[name]])
    FALSE
  }, error = function(e) grepl("time limit", conditionMessage(e)))
  setTimeLimit()
  took <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  cat(sprintf("  %-40s %6.2f s%s\n", name, took, if (stopped) "" else "  (done)"))
}
