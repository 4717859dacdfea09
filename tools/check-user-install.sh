#!/bin/sh
# The user path of the README on this machine: tools/install.sh, then, in a
# new R session with no library settings, library(quorvel), an estimate and
# the installed vignette.
set -eu
cd "$(dirname "$0")/.."
sh tools/install.sh
env -u R_LIBS -u R_LIBS_USER Rscript --vanilla -e '
  library(quorvel)
  fit <- estimate_alpha(attachment_data(growing_network))
  stopifnot(is.finite(fit$alpha))
  v <- vignette("quorvel")
  stopifnot(nrow(tools::getVignetteInfo("quorvel")) == 1,
            file.exists(file.path(v$Dir, "doc", v$PDF)))
  cat("user install: library(quorvel) and vignette(\"quorvel\") work\n")'
