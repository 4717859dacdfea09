#!/bin/sh
# Installs quorvel for users: builds both packages from this clone with
# their vignettes (R CMD build) and installs the tarballs into R's default
# library, so that library(quorvel) and vignette("quorvel") work in any R
# session.  As root on Debian, whatever is missing to build them is first
# installed from Debian's packages (R, Rcpp, generics, cli, a compiler, and
# knitr, rmarkdown and pandoc for the vignette); as another user the
# packages go into R's user library (R_LIBS_USER), which is created.
#
#   sh tools/install.sh
set -eu
cd "$(dirname "$0")/.."

packages="make g++ r-base-dev r-cran-rcpp r-cran-generics r-cran-cli r-cran-knitr r-cran-rmarkdown pandoc"
sh tools/apt-missing.sh $packages

# The library to install into: R's default (the first of .libPaths()) for
# root, else the user library, created if need be.
if [ "$(id -u)" -eq 0 ]; then
  lib=$(Rscript -e 'cat(.libPaths()[1])')
else
  lib=$(Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))')
  mkdir -p "$lib"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version() { sed -n 's/^Version: *//p' "$1/DESCRIPTION"; }
here=$(pwd)
(cd "$work" && R CMD build --no-manual "$here/quorvelnet" >build-net.log 2>&1) ||
  { cat "$work/build-net.log"; exit 1; }
R CMD INSTALL -l "$lib" "$work/quorvelnet_$(version quorvelnet).tar.gz" >"$work/install-net.log" 2>&1 ||
  { cat "$work/install-net.log"; exit 1; }
# The vignette is built with the engine just installed.
(cd "$work" && R_LIBS="$lib" R CMD build --no-manual "$here" >build.log 2>&1) ||
  { cat "$work/build.log"; exit 1; }
R CMD INSTALL -l "$lib" "$work/quorvel_$(version .).tar.gz" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
echo "install.sh: quorvel $(version .) and quorvelnet $(version quorvelnet) installed in $lib"
