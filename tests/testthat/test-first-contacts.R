# repeats = "first" against keeping the first edge of each pair in plain R
# (time order, then the order given) before reading the edges.

first_edges <- function(from, to, time, directed) {
  a <- if (directed) from else pmin(from, to)
  b <- if (directed) to else pmax(from, to)
  o <- order(time)  # stable: ties keep the order given
  keep <- (from == to)[o] | !duplicated(data.frame(a, b)[o, ])
  sort(o[keep])
}

test_that("first contacts are the first edge of each pair, directed or not", {
  set.seed(4)
  n <- 400L
  from <- sample(30, n, TRUE); to <- sample(30, n, TRUE); time <- sample(0:40, n, TRUE)
  cases <- list(list(from, to, time), list(paste0("v", from), paste0("v", to), time),
                list(from, to, sort(time)))
  for (directed in c(TRUE, FALSE)) for (x in cases) {
    d <- attachment_data(x[[1]], x[[2]], x[[3]], directed = directed, repeats = "first")
    k <- first_edges(x[[1]], x[[2]], x[[3]], directed)
    ref <- attachment_data(x[[1]][k], x[[2]][k], x[[3]][k], directed = directed)
    same <- setdiff(names(ref), c("edges", "dropped"))
    expect_identical(unclass(d)[same], unclass(ref)[same])
    expect_identical(d$dropped[["repeats"]], n - length(k))
    expect_identical(d$dropped[c("self_loops", "unseen_targets")], ref$dropped)
    expect_identical(d$edges, n)
  }
  # "all" keeps every edge and the fields as they were.
  all <- attachment_data(from, to, time, repeats = "all")
  expect_identical(unclass(all), unclass(attachment_data(from, to, time)))
  expect_output(print(attachment_data(c(1, 1, 2), c(2, 2, 1), 1:3, repeats = "first")),
                "1 edge repeating an earlier pair")
  expect_error(attachment_data(1:2, 2:3, 1:2, repeats = "last"),
               "repeats must be \"all\" or \"first\", not last", fixed = TRUE,
               class = "quorvel_input_error")
})
