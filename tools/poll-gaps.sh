#!/bin/sh
# The longest stretches without an interrupt poll inside one engine call:
# an interrupt waits at most that long.  Runs the R expression SETUP, then
# times CALL with every R_CheckUserInterrupt() logged (tools/poll-shim.c,
# preloaded), and prints the largest gaps, from the call's start to its end.
# Usage: tools/poll-gaps.sh SETUP CALL   (R_LIBS pointing at the packages)
# Example, 5e7 edges with distinct times in no order:
#   tools/poll-gaps.sh 'set.seed(1); E <- 5e7; f <- sample.int(1e7, E, TRUE);
#     g <- sample.int(1e7, E, TRUE); t <- sample.int(1e6, E, TRUE) + runif(E)' \
#     'quorvelnet::qn_ingest(f, g, t)'
set -e
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cc -O2 -shared -fPIC -o "$dir/shim.so" "$(dirname "$0")/poll-shim.c" -ldl
cat >"$dir/run.R" <<END
$1
t0 <- as.numeric(Sys.time())
invisible($2)
t1 <- as.numeric(Sys.time())
x <- scan("$dir/log", quiet = TRUE)
x <- c(t0, x[x >= t0 & x <= t1], t1)
gap <- diff(x)
top <- order(gap, decreasing = TRUE)[seq_len(min(8, length(gap)))]
cat(sprintf("%.1f s, %d polls; largest gaps (s into the call: seconds):\n",
            t1 - t0, length(x) - 2))
cat(sprintf("  %7.2f: %.3f\n", x[top] - t0, gap[top]), sep = "")
END
POLL_LOG="$dir/log" LD_PRELOAD="$dir/shim.so" Rscript "$dir/run.R"
