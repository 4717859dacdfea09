#!/bin/sh
# Installs what the package's build, tests and tools need and is missing, then
# runs the Makefile target(s) given:  sh tools/dev.sh demo | test | bench | ...
#
# Debian's packages only, and only those not installed already.  Installing
# needs root; without it the missing packages are listed and the script stops.
set -eu
cd "$(dirname "$0")/.."

# pandoc: R CMD check reads README.md and NEWS.md through it (a NOTE without),
# and rmarkdown turns the vignette into HTML with it; devscripts:
# checkbashisms, with which the check reads configure; qpdf: the check of
# the vignette's size needs it.  generics (tidy, glance) and cli (progress
# bars) are imported; igraph, knitr and rmarkdown are suggested, for graph
# input and the vignette, and installed so that the check runs their tests
# and builds the vignette.
packages="make g++ r-base-dev r-cran-rcpp r-cran-testthat libgtest-dev devscripts pandoc
  r-cran-generics r-cran-cli r-cran-igraph r-cran-knitr r-cran-rmarkdown qpdf"
for target in "$@"; do
  case "$target" in
    bench|bench-engine|bench-threads) packages="$packages r-cran-bench" ;;
    document) packages="$packages r-cran-roxygen2" ;;
    check-valgrind) packages="$packages valgrind" ;;
    static-analysis) packages="$packages cppcheck clang-tidy" ;;
  esac
done

sh tools/apt-missing.sh $packages

exec make "$@"
