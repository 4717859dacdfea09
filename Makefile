# Developer commands; run them through tools/dev.sh on a new machine, which
# installs what is missing first.  Kept out of the built package.
R ?= R
RSCRIPT ?= Rscript
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := quorvel_$(VERSION).tar.gz
LIB := build/lib

# Offline --as-cran: no CRAN database lookups and no clock check over the
# network.  A UTF-8 locale, which every glibc system has as C.UTF-8: the
# check otherwise tries en_US.UTF-8, which a minimal system lacks.
CHECK_ENV = _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
  LANG=C.UTF-8 LC_ALL=C.UTF-8

.PHONY: demo test test-cpp check install clean bench

# Installs the package into a private library and estimates alpha on the
# bundled example network.
demo: install
	R_LIBS=$(LIB) $(RSCRIPT) -e 'library(quorvel); d <- with(growing_network, attachment_data(from, to, time)); print(d); fit <- estimate_alpha(d); print(fit)'

install:
	mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-test-load -l $(LIB) . >build/install.log 2>&1 || { cat build/install.log; exit 1; }

# All tests: the C++ unit tests, then R CMD check of the built tarball, which
# runs the testthat suite.
test: test-cpp check

test-cpp:
	$(MAKE) -C tests/cpp check

$(TARBALL): DESCRIPTION NAMESPACE $(wildcard R/*.R src/*.cpp src/*.h src/Makevars.in man/*.Rd tests/testthat/*.R data/*)
	$(R) CMD build --no-manual .

# Fails on any ERROR or WARNING of the check; notes are printed.
check: $(TARBALL)
	$(CHECK_ENV) $(R) CMD check --as-cran --no-manual $(TARBALL)
	@! grep -E '^Status:.*(ERROR|WARNING)' quorvel.Rcheck/00check.log

clean:
	rm -rf build quorvel.Rcheck $(TARBALL)
	$(MAKE) -C tests/cpp clean
	./cleanup

# The benchmark (bench/); never fails the build.  QUORVEL_BENCH_QUICK=true
# runs the small data sets only; QUORVEL_BENCH_ONLY=<regex> picks data sets.
BENCH_DIR := build/bench
bench: install
	mkdir -p $(BENCH_DIR)
	cp bench/bench_helpers.cpp src/zeroin.cpp src/passes.cpp src/passes.h src/quorvel.h $(BENCH_DIR)/
	cd $(BENCH_DIR) && PKG_CXXFLAGS="-fopenmp -ffp-contract=off" PKG_LIBS="-fopenmp" \
	  $(R) CMD SHLIB -o bench_helpers.so bench_helpers.cpp zeroin.cpp passes.cpp >shlib.log 2>&1 \
	  || { cat shlib.log; exit 1; }
	-R_LIBS=$(LIB) $(RSCRIPT) bench/bench.R $(BENCH_DIR)/bench_helpers.so
