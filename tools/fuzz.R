# Fuzzer for the package's .Call routine quorvel_estimate_alpha_core.
#
#   Rscript tools/fuzz.R [calls] [seed] [gctorture_every] [replay_file]
#   Rscript tools/fuzz.R --replay replay_file
#
# Calls the routine with random arguments in every position: NULL, atomic
# vectors of every type with NA, NaN, infinities and extreme values, matrices
# of every type with 0, 1, 17, 64 and 257 rows and columns, dimnames, 3-d
# arrays, data frames, lists, factors, environments, functions, S4 objects,
# ALTREP sequences and language objects; about half of the calls are well
# formed (with unusual values) so that the passes run.  Every call must end in
# the result list or in an R error carrying one of the routine's messages;
# anything else is a finding and stops the run with a non-zero status.  The
# arguments of each call are saved to replay_file before the call, so that a
# crash can be replayed.  Every gctorture_every-th call runs under
# gctorture(TRUE).

args <- commandArgs(trailingOnly = TRUE)
library(quorvel)
routine <- quorvel:::quorvel_estimate_alpha_core

expected_messages <- c(
  "^Not compatible with requested type: \\[type=[A-Za-z0-9]+; target=double\\]\\.$",
  "^Not a matrix\\.$",
  "^Index out of bounds: \\[index=[0-9]+; extent=[0-9]+\\]\\.$",
  paste0("^Location index is out of bounds: \\[row index=[0-9]+; row extent=[0-9]+; ",
         "column index=[0-9]+; column extent=[0-9]+\\]\\.$"))

# The outcome of one call: NULL when it is as specified, else a description.
# With torture, the garbage collector runs at every allocation of the call.
judge <- function(a, torture = FALSE) {
  result <- tryCatch(suppressWarnings({
    if (torture) {
      gctorture(TRUE)
      on.exit(gctorture(FALSE))
    }
    .Call(routine, a[[1]], a[[2]], a[[3]], a[[4]])
  }), error = function(e) e)
  if (inherits(result, "error")) {
    msg <- conditionMessage(result)
    if (!any(vapply(expected_messages, grepl, logical(1), x = msg)))
      return(paste("unexpected error:", msg))
    if (!inherits(result, "C++Error"))
      return(paste("error without the C++Error class:", msg))
    return(NULL)
  }
  if (!is.list(result) || !identical(names(result), c("alpha", "variance")) ||
      !all(vapply(result, function(x) is.double(x) && length(x) == 1, logical(1))))
    return("result is not list(alpha = <double>, variance = <double>)")
  NULL
}

if (length(args) >= 2 && args[1] == "--replay") {
  a <- readRDS(args[2])
  str(a)
  finding <- judge(a)
  cat(if (is.null(finding)) "as specified\n" else paste("FINDING:", finding, "\n"))
  quit(status = if (is.null(finding)) 0 else 1)
}

calls <- if (length(args) >= 1) as.integer(args[1]) else 10000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 1L
torture_every <- if (length(args) >= 3) as.integer(args[3]) else 100L
replay_file <- if (length(args) >= 4) args[4] else file.path(tempdir(), "fuzz-replay.rds")
set.seed(seed)

setClass("FuzzS4", representation(x = "numeric"))
sizes <- c(0L, 1L, 17L, 64L, 257L)
specials <- c(NA, NaN, Inf, -Inf, 0, -0, 1, -1, .Machine$double.xmax,
              -.Machine$double.xmax, .Machine$double.xmin, 5e-324, 1e308, 2^31,
              .Machine$integer.max, 0.5, 1e-300)

some_doubles <- function(n) {
  x <- runif(n, -3, 10)
  if (n && runif(1) < 0.5) {
    hit <- sample(n, max(1, n %/% 10), replace = TRUE)
    x[hit] <- sample(specials, length(hit), replace = TRUE)
  }
  x
}

atomic <- function(n, type = sample(c("logical", "integer", "double", "complex",
                                        "character", "raw"), 1)) {
  switch(type,
    logical = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
    integer = sample(c(-5:20, NA, .Machine$integer.max, -.Machine$integer.max),
                     n, replace = TRUE),
    double = some_doubles(n),
    complex = complex(real = some_doubles(n), imaginary = some_doubles(n)),
    character = sample(c("a", "1", "NA", NA, "2.5", ""), n, replace = TRUE),
    raw = as.raw(sample(0:255, n, replace = TRUE)))
}

matrix_of <- function(rows, cols, type = NULL) {
  x <- if (is.null(type)) atomic(rows * cols) else atomic(rows * cols, type)
  dim(x) <- c(rows, cols)
  if (runif(1) < 0.2)
    dimnames(x) <- list(if (rows) paste0("r", seq_len(rows)),
                        if (cols) paste0("c", seq_len(cols)))
  x
}

oddity <- function() {
  n <- sample(sizes, 1)
  switch(sample(16, 1),
    NULL,
    atomic(n),
    matrix_of(sample(sizes, 1), sample(sizes, 1)),
    array(some_doubles(2 * 3 * 4), c(2, 3, 4)),
    data.frame(a = some_doubles(3), b = 1:3),
    as.list(some_doubles(3)),
    factor(sample(letters[1:3], n, replace = TRUE)),
    new.env(),
    function(x) x,
    sum,
    methods::new("FuzzS4", x = 1),
    seq_len(n),                          # ALTREP compact integer sequence
    structure(seq_len(n * 3), dim = c(n, 3L)),
    quote(x + y),
    y ~ x,
    expression(1, 2))
}

# A problem of the routine's shape, with unusual but legal values and, now
# and then, lengths that do not fit.
well_formed <- function() {
  steps <- sample(sizes, 1)
  classes <- sample(c(0L, 1L, 2L, 17L, 64L), 1)
  type <- sample(c("double", "double", "integer", "logical"), 1)
  cast <- function(x) switch(type, double = x,
                             integer = suppressWarnings(as.integer(x)),
                             logical = x > 0)
  n <- matrix(cast(abs(some_doubles(steps * classes))), steps, classes)
  m <- cast(abs(some_doubles(steps)))
  k <- cast(abs(some_doubles(classes)) + 0.1)
  z <- cast(abs(some_doubles(classes)))
  if (runif(1) < 0.2) z <- z[seq_len(max(0, classes - 1))]
  if (runif(1) < 0.1) m <- m[seq_len(max(0, steps - 1))]
  if (runif(1) < 0.1 && classes > 0) n <- n[, -1, drop = FALSE]
  if (runif(1) < 0.1) z <- c(z, 5)
  list(z, n, m, k)
}

make_call <- function() {
  if (runif(1) < 0.5) return(well_formed())
  a <- well_formed()
  for (i in sample(4, sample(1:4, 1))) a[i] <- list(oddity())
  a
}

started <- Sys.time()
tortured <- 0L
for (i in seq_len(calls)) {
  a <- make_call()
  saveRDS(a, replay_file, compress = FALSE)
  torture <- i %% torture_every == 0
  tortured <- tortured + torture
  finding <- judge(a, torture)
  if (!is.null(finding)) {
    cat(sprintf("FINDING at call %d: %s\ninput saved in %s; replay with\n  Rscript tools/fuzz.R --replay %s\n",
                i, finding, replay_file, replay_file))
    quit(status = 1)
  }
}
elapsed <- as.numeric(Sys.time() - started, units = "secs")
cat(sprintf("fuzz: %d calls (%d under gctorture), seed %d, no findings, %.0f s\n",
            calls, tortured, seed, elapsed))
