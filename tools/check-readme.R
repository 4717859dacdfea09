# The README's R examples print what the code prints: each ```r block is
# run in one session, and the output of its code lines is compared with the
# "#>" lines that follow them.  With --update the README is rewritten with
# the output the code gives.
#
#   Rscript tools/check-readme.R [--update]
suppressPackageStartupMessages(library(quorvel))
options(useFancyQuotes = FALSE, width = 80)
update <- "--update" %in% commandArgs(trailingOnly = TRUE)
lines <- readLines("README.md", encoding = "UTF-8")
opens <- which(lines == "```r")
closes <- which(lines == "```")
env <- new.env(parent = globalenv())
grDevices::pdf(NULL)
out <- character()
at <- 1
mismatches <- 0
for (open in opens) {
  close <- closes[closes > open][1]
  block <- lines[(open + 1):(close - 1)]
  out <- c(out, lines[at:open])
  i <- 1
  while (i <= length(block)) {
    # A run of code lines, then the output lines recorded after it.
    j <- i
    while (j <= length(block) && !startsWith(block[j], "#>")) j <- j + 1
    code <- block[i:(j - 1)][i <= j - 1]
    k <- j
    while (k <= length(block) && startsWith(block[k], "#>")) k <- k + 1
    recorded <- if (k > j) sub("^#> ?", "", block[j:(k - 1)]) else character()
    printed <- character()
    if (length(code)) {
      for (e in parse(text = code)) {
        printed <- c(printed, utils::capture.output({
          v <- withVisible(eval(e, env))
          if (v$visible) print(v$value)
        }))
      }
    }
    if (length(recorded) && !identical(trimws(recorded, "right"), trimws(printed, "right"))) {
      mismatches <- mismatches + 1
      cat("README.md, the block at line", open, "after\n  ", paste(code, collapse = "\n   "),
          "\nrecorded:\n", paste(recorded, collapse = "\n"), "\nprinted:\n",
          paste(printed, collapse = "\n"), "\n\n")
    }
    out <- c(out, code, if (length(recorded)) sub(" +$", "", paste("#>", printed)))
    i <- k
  }
  at <- close
}
out <- c(out, lines[at:length(lines)])
if (update) {
  writeLines(out, "README.md", useBytes = TRUE)
  cat("README.md updated\n")
} else if (mismatches) {
  stop(mismatches, " README example(s) print something else than recorded", call. = FALSE)
} else {
  cat("README examples print what is recorded\n")
}
