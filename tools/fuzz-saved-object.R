# Flips 1 to 8 random bits in copies of a saved attachment_data() object and
# reports what estimate_alpha() makes of each copy: refused when it is read
# back, refused as an input error, a warning, the same estimate, or a
# different estimate without a word (the outcome the checks are there to
# prevent).  Usage: Rscript tools/fuzz-saved-object.R [copies] [seed]
args <- commandArgs(TRUE)
copies <- if (length(args) >= 1) as.integer(args[1]) else 400L
seed <- if (length(args) >= 2) as.integer(args[2]) else 1L
suppressPackageStartupMessages(library(quorvel))

d <- attachment_data(growing_network)
reference <- estimate_alpha(d)$alpha
bytes <- serialize(d, NULL, xdr = TRUE)
# Leave the serialisation header (14 bytes) alone: a damaged header is the
# reader's to refuse.
payload <- 15:length(bytes)

set.seed(seed)
outcome <- character(copies)
for (i in seq_len(copies)) {
  b <- bytes
  for (flip in seq_len(sample.int(8, 1))) {
    at <- sample(payload, 1)
    b[at] <- xor(b[at], as.raw(bitwShiftL(1L, sample.int(8, 1) - 1L)))
  }
  x <- tryCatch(unserialize(b), error = function(e) NULL)
  outcome[i] <- if (is.null(x)) "not read back" else tryCatch(
    withCallingHandlers({
      a <- estimate_alpha(x)$alpha
      if (identical(a, reference)) "same estimate" else "different estimate, no word"
    }, warning = function(w) invokeRestart("muffleWarning")),
    quorvel_input_error = function(e) "input error",
    quorvel_memory_error = function(e) "memory error",
    error = function(e) paste("other error:", conditionMessage(e)))
}
print(table(sub(":.*", "", outcome)))
silent <- sum(outcome == "different estimate, no word")
cat(sprintf("%d of %d copies gave a different estimate without a word\n", silent, copies))
others <- unique(grep("^other error", outcome, value = TRUE))
if (length(others)) cat("other errors:\n", paste(" ", head(others, 10), collapse = "\n"), "\n")
