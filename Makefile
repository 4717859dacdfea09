# Developer commands; run them through tools/dev.sh on a new machine, which
# installs what is missing first.  Kept out of the built package.
R ?= R
RSCRIPT ?= Rscript
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := quorvel_$(VERSION).tar.gz
NET_VERSION := $(shell sed -n 's/^Version: *//p' quorvelnet/DESCRIPTION)
NET_TARBALL := quorvelnet_$(NET_VERSION).tar.gz
LIB := build/lib

# Offline --as-cran: no CRAN database lookups and no clock check over the
# network.  A UTF-8 locale, which every glibc system has as C.UTF-8: the
# check otherwise tries en_US.UTF-8, which a minimal system lacks.
CHECK_ENV = _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
  LANG=C.UTF-8 LC_ALL=C.UTF-8

PHONY_EXTRA := bench-inference bench-fitness bench-ageing bench-peer bench-user-machine coverage check-readme
.PHONY: demo test test-cpp check check-net install install-net clean bench bench-engine bench-threads bench-scaling $(PHONY_EXTRA) document check-asan check-valgrind \
  fuzz check-gctorture check-leaks check-noopenmp static-analysis check-big

# Installs the package into a private library and estimates alpha on the
# bundled example network.
demo: install
	R_LIBS=$(LIB) $(RSCRIPT) -e 'library(quorvel); d <- with(growing_network, attachment_data(from, to, time)); print(d); fit <- estimate_alpha(d); print(fit)'

# quorvel imports the engine package quorvelnet, so the engine is installed
# first, into the same private library.
install: install-net
	$(R) CMD INSTALL --preclean --no-test-load -l $(LIB) . >build/install.log 2>&1 || { cat build/install.log; exit 1; }

install-net:
	mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-test-load -l $(LIB) quorvelnet >build/install-net.log 2>&1 \
	  || { cat build/install-net.log; exit 1; }
	cd quorvelnet && ./cleanup

# All tests: the C++ unit tests of both packages, then R CMD check of each
# package's built tarball, which runs its testthat suite.  The engine is
# checked first and installed into build/lib, where quorvel's check finds it.
test: test-cpp check-net check

test-cpp:
	$(MAKE) -C tests/cpp check
	$(MAKE) -C quorvelnet/tests/cpp check

# Building the vignette installs the package, which needs the engine.
$(TARBALL): DESCRIPTION NAMESPACE NEWS.md $(wildcard vignettes/*.Rmd R/*.R src/*.cpp src/*.h src/Makevars.in man/*.Rd tests/testthat/*.R data/* inst/*) | install-net
	R_LIBS=$(CURDIR)/$(LIB) $(R) CMD build --no-manual .

# R CMD check --as-cran of the tarball, compiled at -Wall -pedantic
# through a private make-variables file.  Fails on any ERROR, WARNING or
# NOTE of the check and on any compiler warning in the package's sources.
check: $(TARBALL) install-net
	$(CHECK_ENV) R_LIBS=$(CURDIR)/$(LIB) R_MAKEVARS_USER=$(CURDIR)/tools/Makevars-strict \
	  $(R) CMD check --as-cran --no-manual $(TARBALL)
	@! grep -E '^Status:.*(ERROR|WARNING|NOTE)' quorvel.Rcheck/00check.log
	@! grep -E '^[^ ]*\.(cpp|h):[0-9]+:[0-9]+: warning' quorvel.Rcheck/00install.out

$(NET_TARBALL): $(wildcard quorvelnet/DESCRIPTION quorvelnet/NAMESPACE quorvelnet/R/*.R quorvelnet/src/*.cpp quorvelnet/src/*.h quorvelnet/src/Makevars.in quorvelnet/man/*.Rd quorvelnet/tests/testthat/*.R)
	$(R) CMD build --no-manual quorvelnet

check-net: $(NET_TARBALL)
	$(CHECK_ENV) R_MAKEVARS_USER=$(CURDIR)/tools/Makevars-strict \
	  $(R) CMD check --as-cran --no-manual $(NET_TARBALL)
	@! grep -E '^Status:.*(ERROR|WARNING|NOTE)' quorvelnet.Rcheck/00check.log
	@! grep -E '^[^ ]*\.(cpp|h):[0-9]+:[0-9]+: warning' quorvelnet.Rcheck/00install.out

# The README's R examples print what the code prints (tools/check-readme.R;
# `Rscript tools/check-readme.R --update` rewrites the recorded output).
check-readme: install
	R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) tools/check-readme.R

# man/ and NAMESPACE of both packages from the roxygen comments in R/.  The R files are
# sourced, not the package built: the documentation needs no compiled code.
document:
	$(RSCRIPT) -e 'roxygen2::roxygenise(roclets = c("rd", "namespace"), load_code = roxygen2::load_source)'
	cd quorvelnet && $(RSCRIPT) -e 'roxygen2::roxygenise(roclets = c("rd", "namespace"), load_code = roxygen2::load_source)'

clean:
	rm -rf build quorvel.Rcheck quorvelnet.Rcheck $(TARBALL) $(NET_TARBALL)
	$(MAKE) -C tests/cpp clean
	$(MAKE) -C quorvelnet/tests/cpp clean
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

# The network engine's benchmark (bench/engine.R): 1e5 to 1e8 edges, each
# size in its own process; QUORVEL_BENCH_MAX_EDGES=1e7 stops earlier.
bench-engine: install
	mkdir -p $(BENCH_DIR)
	cp bench/engine_floor.cpp $(BENCH_DIR)/
	cd $(BENCH_DIR) && PKG_CXXFLAGS="-fopenmp" PKG_LIBS="-fopenmp" \
	  $(R) CMD SHLIB -o engine_floor.so engine_floor.cpp >shlib-engine.log 2>&1 \
	  || { cat shlib-engine.log; exit 1; }
	-R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) bench/engine.R $(BENCH_DIR)/engine_floor.so

# As users run it: a user who is not root against root, busy processes
# beside it against an idle machine, and the simulator's per-step exponent
# (bench/user_machine.R; run as root, which can switch user).
bench-user-machine: install
	-R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) bench/user_machine.R

# CPU and elapsed time of matrix estimates against their size (bench/threads.R).
bench-threads: install
	-R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) bench/threads.R

# The engine's table at 1, 2 and all threads (bench/scaling.R).
bench-scaling: install
	-R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) bench/scaling.R

# The profile interval and the attachment function on 1e5 to 1e7 edges.
bench-inference: install
	-R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) bench/inference.R

# The fitness model's fits, passes and simulation on 1e5 to 1e7 edges.
bench-fitness: install
	-R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) bench/fitness.R

bench-ageing: install
	-R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) bench/ageing.R

# quorvel against a data.table + Matrix implementation of the same estimate
# (needs data.table, which is not a dependency).
bench-peer: install
	-R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) bench/peer.R

# Coverage of the Wald and profile intervals over 1000 seeded simulations
# at each of alpha = 0.5, 1 and 1.5 (about a minute).
coverage: install
	R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) tools/coverage.R 1000

# --- Checkers (slow; not part of `test`) -----------------------------------

# The checkers build from private copies of the package's sources, so that
# their objects never mix with those of another build in src/.
PKG_FILES = DESCRIPTION NAMESPACE configure cleanup R src man data inst
copy_sources = rm -rf $(1) && mkdir -p $(1) && cp -R $(PKG_FILES) $(1)/ && \
  rm -f $(1)/src/*.o $(1)/src/*.so $(1)/src/Makevars
# $(call private_install,<tools/ make-variables file>,<library>,<name>)
# builds the engine (build/<name>-net-src) and then the package
# (build/<name>-src) into <library>, with the same make variables, logging to
# build/<name>-install.log.
private_install = $(call copy_sources,build/$(3)-src) && \
  rm -rf build/$(3)-net-src && cp -R quorvelnet build/$(3)-net-src && \
  rm -f build/$(3)-net-src/src/*.o build/$(3)-net-src/src/*.so build/$(3)-net-src/src/Makevars && \
  mkdir -p $(2) && \
  { R_MAKEVARS_USER=$(CURDIR)/tools/$(1) \
    $(R) CMD INSTALL --no-test-load -l $(2) build/$(3)-net-src && \
    R_MAKEVARS_USER=$(CURDIR)/tools/$(1) \
    $(R) CMD INSTALL --no-test-load -l $(2) build/$(3)-src; } >build/$(3)-install.log 2>&1 \
  || { cat build/$(3)-install.log; exit 1; }

# Both packages' testthat suites, the engine's first, in one R process.
SUITES = for (s in list(c("quorvelnet/tests/testthat", "quorvelnet"), c("tests/testthat", "quorvel"))) \
  testthat::test_dir(s[1], package = s[2], load_package = "installed", stop_on_failure = TRUE)
TESTTHAT = $(RSCRIPT) -e '$(SUITES)'
FUZZ_CALLS ?= 100000

# Both packages built with AddressSanitizer and UndefinedBehaviorSanitizer
# (tools/Makevars-asan) and run, under Debian's R with the sanitizer runtime
# preloaded, through both testthat suites and FUZZ_CALLS calls of each
# fuzzer.
# Any sanitizer report fails the command.
ASAN_LIB := build/asan-lib
ASAN_ENV = LD_PRELOAD=$$($(CXX) -print-file-name=libasan.so) \
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 R_LIBS=$(ASAN_LIB)
check-asan:
	$(call private_install,Makevars-asan,$(ASAN_LIB),asan)
	$(ASAN_ENV) $(TESTTHAT) >build/asan-tests.log 2>&1 || { tail -50 build/asan-tests.log; exit 1; }
	$(ASAN_ENV) $(RSCRIPT) tools/fuzz.R $(FUZZ_CALLS) 1 100 >build/asan-fuzz.log 2>&1 \
	  || { tail -50 build/asan-fuzz.log; exit 1; }
	$(ASAN_ENV) $(RSCRIPT) tools/fuzz-edges.R $(FUZZ_CALLS) 1 100 >build/asan-fuzz-edges.log 2>&1 \
	  || { tail -50 build/asan-fuzz-edges.log; exit 1; }
	@! grep -E 'ERROR: AddressSanitizer|runtime error:' build/asan-tests.log build/asan-fuzz.log \
	  build/asan-fuzz-edges.log
	@tail -3 build/asan-tests.log; cat build/asan-fuzz.log build/asan-fuzz-edges.log

# Both testthat suites under valgrind's memcheck: any error, or a definite
# leak, exits 42.  (libgomp's thread pool shows as "possibly lost"; the font
# caches of the png device are suppressed in tools/valgrind.supp.)
VALGRIND = valgrind --error-exitcode=42 --leak-check=full --errors-for-leak-kinds=definite \
  --suppressions=$(CURDIR)/tools/valgrind.supp
check-valgrind: install
	R_LIBS=$(LIB) OMP_NUM_THREADS=2 $(R) -d "$(VALGRIND)" \
	  --vanilla -e '$(SUITES)' \
	  >build/valgrind.log 2>&1 || { tail -60 build/valgrind.log; exit 1; }
	@grep -E 'ERROR SUMMARY|definitely lost|FAIL' build/valgrind.log | tail -5

# The fuzzers (the matrix routine's, then the edge lists') on the ordinary
# build.
fuzz: install
	R_LIBS=$(LIB) $(RSCRIPT) tools/fuzz.R $(FUZZ_CALLS) 1 100
	R_LIBS=$(LIB) $(RSCRIPT) tools/fuzz-edges.R $(FUZZ_CALLS) 1 100

# The testthat suites with every direct call of the matrix routine under
# gctorture(TRUE), then every engine routine under gctorture(TRUE) on small
# inputs (tools/gctorture-engine.R), its results compared with an ordinary
# run.
check-gctorture: install
	QUORVEL_GCTORTURE=true R_LIBS=$(LIB) $(TESTTHAT)
	R_LIBS=$(LIB) $(RSCRIPT) tools/gctorture-engine.R

# Both packages built without OpenMP, as R makes them where the compiler has
# none; both testthat suites must pass unchanged (the results are the
# 1-thread results).
NOOMP_LIB := build/noopenmp-lib
check-noopenmp:
	$(call private_install,Makevars-noopenmp,$(NOOMP_LIB),noopenmp)
	@! grep -E 'fopenmp|warning' build/noopenmp-install.log
	R_LIBS=$(NOOMP_LIB) $(TESTTHAT)

# cppcheck and clang-tidy over both packages' src/ with R's and Rcpp's
# headers.
R_INCLUDE := $(shell $(R) RHOME 2>/dev/null)/include
RCPP_INCLUDE := $(shell $(RSCRIPT) -e 'cat(system.file("include", package = "Rcpp"))' 2>/dev/null)
static-analysis:
	cppcheck --error-exitcode=1 --enable=warning,performance,portability --std=c++14 \
	  --inline-suppr --suppress=missingIncludeSystem -I src -I /usr/share/R/include \
	  -D_OPENMP src/*.cpp
	cppcheck --error-exitcode=1 --enable=warning,performance,portability --std=c++14 \
	  --inline-suppr --suppress=missingIncludeSystem -I quorvelnet/src -I /usr/share/R/include \
	  -D_OPENMP -DBEGIN_RCPP= -DEND_RCPP= \
	  quorvelnet/src/*.cpp
	clang-tidy --quiet --warnings-as-errors='*' \
	  --checks='-*,bugprone-*,clang-analyzer-*,-bugprone-easily-swappable-parameters' \
	  src/*.cpp -- -std=c++14 -fopenmp -I src -I /usr/share/R/include -I $(RCPP_INCLUDE)
	clang-tidy --quiet --warnings-as-errors='*' \
	  --checks='-*,bugprone-*,clang-analyzer-*,-bugprone-easily-swappable-parameters' \
	  quorvelnet/src/*.cpp -- -std=c++14 -fopenmp -I quorvelnet/src -I /usr/share/R/include \
	  -I $(RCPP_INCLUDE)

# 200 ingestions and estimates of a 1e6-edge network in one session: the
# resident size must stay within 5 % of where it settles (tools/leak-check.R).
check-leaks: install
	R_LIBS=$(LIB) $(RSCRIPT) tools/leak-check.R

# The opt-in tests at scale: a matrix of more than 2^31 elements (16 GiB),
# and interrupts of work on 1e8 edges (10 GB).
check-big: install
	QUORVEL_BIG_TESTS=true R_LIBS=$(LIB) $(RSCRIPT) -e 'for (f in c("test-big-matrix.R", "test-interrupt-big.R")) testthat::test_file(file.path("tests/testthat", f), package = "quorvel", load_package = "installed", stop_on_failure = TRUE)'
