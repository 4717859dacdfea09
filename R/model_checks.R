# The checks that summary() of a single alpha runs on the fit's own data:
# each fits a model that relaxes one assumption of "attachment proportional
# to k^alpha, with one alpha throughout" and says whether the data prefer
# it.  The windows test and ageing's are likelihood-ratio tests; the shape
# and fitness are judged
# by their held-out events (the last steps, which neither fit saw), so
# that a richer model is preferred only where it predicts better.

# Whether summary() runs them by default: up to 10^6 events, where the
# four fits take about four seconds together.
checks_by_default <- function(fit) fit$events <= 1e6

# A data frame of check, result (in words) and disagrees (whether the data
# prefer the richer model; NA where the check could not run), or NULL where
# the fit holds no event data to refit.
model_checks <- function(fit) {
  d <- fit$data
  if (!is_event_data(d)) return(NULL)
  estimated <- !is.null(fit$vcov)
  rows <- list(
    check_windows(d, estimated),
    check_shape(d),
    check_fitness(d, fit),
    check_ageing(d, fit))
  data.frame(check = vapply(rows, `[[`, "", "check"),
             result = vapply(rows, `[[`, "", "result"),
             disagrees = vapply(rows, `[[`, NA, "disagrees"),
             stringsAsFactors = FALSE)
}

# A check that could not be fitted reports why, and no verdict.
check_row <- function(check, expr) {
  tryCatch(suppressWarnings(expr),
           error = function(e) list(check = check, disagrees = NA,
                                    result = paste("not run:", conditionMessage(e))))
}

check_windows <- function(d, estimated) {
  name <- "one alpha over time (4 windows of equal events)"
  check_row(name, {
    w <- if (estimated) estimate_alpha(d, windows = 4, offset = "estimate")
         else estimate_alpha(d, windows = 4)
    lr_check(name, w$test, "one alpha throughout is rejected at the 5% level",
             "not rejected at the 5% level")
  })
}

# A likelihood-ratio check at the 5% level, in words: statistic, df,
# p.value as the tests give them.
lr_check <- function(name, test, rejected, kept, more = "") {
  rejects <- test$df > 0 && test$p.value < 0.05
  list(check = name, disagrees = rejects,
       result = sprintf("likelihood ratio %s on %d df, p %s: %s%s",
                        format(test$statistic, digits = 4), test$df, p_words(test$p.value),
                        if (rejects) rejected else kept, more))
}

check_shape <- function(d) {
  name <- "the shape, attachment_function(d)"
  check_row(name, {
    a <- attachment_function(d)
    words <- departure(a)
    list(check = name, disagrees = startsWith(words, "The fit departs"),
         result = sprintf("lambda = %s chosen by held-out events. %s",
                          format(a$lambda, digits = 3), words))
  })
}

check_fitness <- function(d, fit) {
  name <- "node fitness, estimate_fitness(d)"
  check_row(name, {
    f <- estimate_fitness(d)
    verdict <- heldout_verdict(f)
    if (!is.finite(f$shape))
      return(list(check = name, disagrees = FALSE,
                  result = "no shape of fitness scores better than the model without it"))
    held <- unname(f$heldout)
    if (length(held) != 2 || anyNA(held))
      return(list(check = name, disagrees = NA,
                  result = sprintf(paste("shape %s chosen; alpha with fitness is %s, against %s",
                                         "here (the steps are too few to hold events out)"),
                                   format(f$shape, digits = 3), format(f$alpha, digits = 4),
                                   format(fit$alpha, digits = 4))))
    if (!is.null(verdict))
      return(list(check = name, disagrees = FALSE,
                  result = paste0("shape ", format(f$shape, digits = 3), " chosen, but ",
                                  sub("^The", "the", verdict))))
    # A gain of 2 in held-out log-likelihood (a likelihood ratio of e^2
    # between the two predictions) counts; below it the two predict alike.
    gain <- held[1] - held[2]
    list(check = name, disagrees = gain > 2,
         result = sprintf(paste("shape %s chosen; the held-out events are predicted %s with",
                                "fitness (held-out log-likelihood %s higher); alpha with",
                                "fitness is %s (standard error %s), against %s here"),
                          format(f$shape, digits = 3),
                          if (gain > 2) "better" else "about as well",
                          format(gain, digits = 3), format(f$alpha, digits = 4),
                          format(variance_root(f$variance), digits = 3),
                          format(fit$alpha, digits = 4)))
  })
}

check_ageing <- function(d, fit) {
  name <- "node ageing, estimate_alpha(d, ageing = TRUE)"
  check_row(name, {
    # With the offset estimated, both fits estimate it: some 35 fits with
    # ageing, so only up to 10^5 events (about three seconds there).
    offset <- if (is.null(fit$vcov)) fit$data$offset else "estimate"
    if (identical(offset, "estimate") && fit$events > 1e5)
      stop(paste("with the offset estimated the ageing check takes some 35 fits, run up to",
                 "10^5 events: run estimate_alpha(d, ageing = TRUE, offset = \"estimate\")"))
    a <- estimate_alpha(d, ageing = TRUE, offset = offset)
    lr_check(name, ageing_lr(a), "no ageing is rejected at the 5% level",
             "no ageing is not rejected at the 5% level",
             sprintf("; alpha allowing for age is %s (standard error %s)",
                     format(a$alpha, digits = 4), format(sqrt(a$variance), digits = 3)))
  })
}

cat_checks <- function(checks) {
  cat("\nChecks on the same data:\n")
  for (i in seq_len(nrow(checks)))
    cat(paste(strwrap(paste0(checks$check[i], ": ", checks$result[i]), indent = 2,
                      exdent = 4), collapse = "\n"), "\n", sep = "")
  if (any(checks$disagrees, na.rm = TRUE))
    cat(paste(strwrap(paste(
      "At least one check prefers a model with more in it than one power law throughout:",
      "the estimate, its interval and the tests above describe that power law, fitted to",
      "data it does not fully account for. Where the power law holds, about one network in",
      "twelve raises one of these by chance.")), collapse = "\n"), "\n", sep = "")
  else if (!anyNA(checks$disagrees))
    cat(paste(strwrap(paste(
      "None of the checks prefers a richer model.")), collapse = "\n"), "\n", sep = "")
}

# "= 0.022" or "< 2e-16".
p_words <- function(p) {
  p <- format.pval(p, digits = 3)
  if (startsWith(p, "<")) sub("^<", "< ", p) else paste("=", p)
}
