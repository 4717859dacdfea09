# Progress bars for the calls that can run for more than a few seconds
# (the bootstrap, the choice of lambda or of the fitness shape, the fitness
# fit, and simulation and ingestion at 1e7 edges and more).  They are cli's,
# drawn on the calling thread between pieces of work, in interactive
# sessions or with options(quorvel.progress = TRUE), never with FALSE; cli
# shows a bar only once its call has run for cli.progress_show_after
# seconds (2 by default), so short calls stay silent either way.

# Whether bars are shown: getOption("quorvel.progress"), TRUE or FALSE, or
# (NULL) whether the session is interactive.
progress_shown <- function(call) {
  shown <- getOption("quorvel.progress")
  if (is.null(shown)) return(interactive())
  if (!(is.logical(shown) && length(shown) == 1 && !is.na(shown)))
    input_error(sprintf("options(quorvel.progress) must be TRUE, FALSE or NULL, not %s",
                        paste(deparse(shown), collapse = " ")), call)
  shown
}

# A bar named `name` over `total` pieces (NA: a count without an end),
# closed when the function that called progress_bar() returns; returns the
# function that sets the pieces done.  Without bars, a function that does
# nothing.
progress_bar <- function(name, total, call, envir = parent.frame()) {
  if (!progress_shown(call)) return(function(done) invisible(NULL))
  id <- cli::cli_progress_bar(name, total = total, clear = TRUE, .envir = envir)
  function(done) cli::cli_progress_update(set = done, id = id, .envir = envir)
}

# For an engine routine that reports the share of its work done (a number
# in [0, 1]) between chunks: a bar in percent, or NULL without bars.
engine_progress <- function(name, call, envir = parent.frame()) {
  if (!progress_shown(call)) return(NULL)
  percent <- progress_bar(name, 100, call, envir)
  function(share) percent(floor(100 * share))
}
