// Functions of the quorvel native library that other native code may call.
//
// Neither is reachable from R by name: the library registers one .Call
// routine (quorvel_estimate_alpha_core) and turns dynamic lookup off.
#ifndef QUORVEL_H
#define QUORVEL_H

#include <functional>

// Brent's zeroin on [ax, bx]: returns the last approximation b of a zero of
// f.  No bracket check, no convergence report; f is evaluated at ax, then
// at bx, then at most maxit more times.  An empty f throws
// std::bad_function_call before any evaluation; whatever f throws passes
// through.  Pure C++: no R header may be needed to compile or call it.
double my_zeroin(double ax, double bx, std::function<double(double)> f,
                 double tol, long maxit);

// R's handle to an object, declared exactly as Rinternals.h declares it so
// that this header needs no R header (a repeated identical typedef is legal).
typedef struct SEXPREC *SEXP;

// Maximum-likelihood estimate of the attachment exponent alpha from the class
// totals Z (a1), the steps x classes size matrix n (a2), the step event counts
// m (a3) and the class values k (a4).  Returns list(alpha =, variance =).
// Input errors are thrown as the Rcpp exception types; the caller (normally
// the .Call entry) must translate them.
SEXP estimate_alpha_core(SEXP a1, SEXP a2, SEXP a3, SEXP a4);

#endif
