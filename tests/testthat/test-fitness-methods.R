# The fitness fit's methods against the quantities they are built from.
test_that("logLik, AIC, summary, tidy and glance report the fit and its comparison", {
  d <- attachment_data(growing_network[1:1500, ])
  fit <- estimate_fitness(d, select = "heldout", shapes = c(4, 64, Inf))
  plain <- estimate_alpha(d)
  ll <- logLik(fit)
  exposed <- sum(tabulate(d$node_changes, length(d$node_ids)) > 0)
  expect_identical(attr(ll, "df"), if (is.finite(fit$shape)) 1L + exposed else 1L)
  expect_identical(nobs(fit), sum(d$step_events))
  expect_equal(AIC(fit), -2 * as.numeric(ll) + 2 * attr(ll, "df"), tolerance = 1e-14)
  expect_identical(coef(fit), c(alpha = fit$alpha))
  s <- summary(fit)
  expect_identical(s$table["without fitness", "alpha"], plain$alpha)
  expect_equal(s$table["without fitness", "logLik"], as.numeric(logLik(plain)), tolerance = 1e-12)
  expect_identical(s$table$heldout,
                   fit$shape_selection$heldout[match(c(fit$shape, Inf), fit$shape_selection$shape)])
  # The likelihood ratio against no fitness is kept but not printed: no test.
  out <- gsub("\\s+", " ", paste(capture.output(print(s)), collapse = " "))
  expect_false(grepl("Likelihood ratio against no fitness", out))
  expect_true(grepl("the held-out log-likelihoods are the fair comparison", out))
  expect_identical(s$statistic, 2 * (fit$logLik - fit$without$logLik))
  tab <- tidy(fit)
  expect_identical(names(tab), c("id", "fitness", "std.error", "events", "in_degree"))
  expect_identical(tab$id, as.character(d$node_ids))
  expect_identical(tab$fitness, unname(fitness(fit)))
  expect_identical(tab$events, d$node_events)
  g <- glance(fit)
  expect_identical(nrow(g), 1L)
  expect_identical(g$alpha_without, plain$alpha)
  expect_identical(g$heldout, s$table$heldout[1])
  # A given shape has no held-out comparison.
  fixed <- estimate_fitness(d, shape = 8)
  expect_true(all(is.na(summary(fixed)$table$heldout)))
  expect_true(is.na(glance(fixed)$heldout))
})

test_that("fitness names keep numeric ids beyond 15 significant digits apart", {
  # Snowflake-like ids, 256 apart near 1.5e18: as.character() gives 15
  # digits, and 3002 ids gave 2984 names.
  set.seed(1)
  net <- as.data.frame(simulate_attachment(3000, 1, edges_per_step = 3))
  net$from <- 1.5e18 + net$from * 256
  net$to <- 1.5e18 + net$to * 256
  fit <- estimate_fitness(attachment_data(net), shape = 4)
  expect_false(anyDuplicated(names(fitness(fit))) > 0)
  expect_identical(names(fitness(fit))[1:2], c("1500000000000000512", "1500000000000000256"))
  expect_identical(tidy(fit)$id, names(fitness(fit)))
  # Ids that as.character() keeps apart keep its names.
  small <- estimate_fitness(attachment_data(growing_network), shape = 4)
  expect_identical(names(fitness(small)), as.character(attachment_data(growing_network)$node_ids))
})
