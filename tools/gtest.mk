# What the GoogleTest suites of both packages share (tests/cpp/Makefile and
# quorvelnet/tests/cpp/Makefile include it after defining TESTS and their
# first target): the flags, the libraries, and the check and clean rules.
CXX ?= g++
CXXFLAGS ?= -O2 -g -Wall -Wextra -pedantic
# UndefinedBehaviorSanitizer, every finding fatal: an overflow of a step
# counter, say, fails the tests even where the optimiser hides it.
CXXFLAGS += -std=gnu++14 -ffp-contract=off -fopenmp -I../../src \
  -fsanitize=undefined -fno-sanitize-recover=undefined
LDLIBS = -lgtest_main -lgtest -pthread
SRC = ../../src

check: $(TESTS)
	for t in $(TESTS); do ./$$t || exit 1; done

clean:
	rm -f $(TESTS)

.PHONY: all check clean
