// What the .Call glue files share: the R side's failure, interrupt poll,
// list lookup and the data frame of a simulated network.  R-facing code
// only; the kernels never include it.
#ifndef QUORVELNET_GLUE_COMMON_H
#define QUORVELNET_GLUE_COMMON_H

#include <Rcpp.h>

#include <functional>
#include <string>

namespace quorvelnet_glue {

// An input the routine refuses: std::invalid_argument, which BEGIN_RCPP /
// END_RCPP turn into an R error of that class.
[[noreturn]] void fail(const std::string &message);

// R's own check, whose jump (a user interrupt, or the error of a time limit
// set by setTimeLimit()) is caught by unwindProtect, carried through the
// kernels as an exception that frees their memory, and resumed by END_RCPP
// as the condition R raised: an interrupt stays an interrupt and a time
// limit an error that tryCatch(error = ) sees.
extern const std::function<void()> poll_interrupt;

// The element of a named list called `name`, or R_NilValue.
SEXP list_element(SEXP list, const char *name);

// A simulated network's edges as a data frame the way R's own constructor
// leaves it (compact row names), the offset on the target column, and an
// undirected network saying so there too.
Rcpp::List edge_frame(Rcpp::IntegerVector from, Rcpp::IntegerVector to,
                      Rcpp::IntegerVector time, double offset, bool undirected);

// A simulation's attachment weights from R's function of the in-degree:
// the weights of in-degrees first ... first + count - 1 into out, each
// checked positive, finite and below 2^1000 / nodes (so that their sum over
// the nodes stays finite); a refusal fails.
std::function<void(std::size_t, std::size_t, double *)> attachment_weights(SEXP weights,
                                                                         double nodes);

}  // namespace quorvelnet_glue

#endif
