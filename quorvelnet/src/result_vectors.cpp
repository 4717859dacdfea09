#include "result_vectors.h"

#include <R_ext/Memory.h>
#include <R_ext/Rallocators.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvelnet {

namespace {

// The bytes of each block R asked for, in front of the block it gets, so
// that the count of results held is kept exactly.  R calls these on the
// main thread (allocation, and its collector's sweep).
constexpr std::size_t kFront = 16;
double held = 0;
constexpr double kLeastGrowth = 64.0 * 1024 * 1024;

void *allocate(R_allocator_t *, std::size_t size)
{
    char *p = static_cast<char *>(std::malloc(size + kFront));
    if (p == nullptr) return nullptr;
    std::memcpy(p, &size, sizeof size);
    held += static_cast<double>(size);
    return p + kFront;
}

void release(R_allocator_t *, void *block)
{
    char *p = static_cast<char *>(block) - kFront;
    std::size_t size;
    std::memcpy(&size, p, sizeof size);
    held -= static_cast<double>(size);
    std::free(p);
}

}  // namespace

SEXP result_vector(SEXPTYPE type, R_xlen_t n)
{
    R_allocator_t how = {allocate, release, nullptr, nullptr};
    return Rf_allocVector3(type, n, &how);
}

void reserve_results(double bytes)
{
    // Collects when the results held would pass a threshold set after the
    // last collection to what was held then, plus the call's bytes, plus
    // half those or kLeastGrowth, whichever is more.  Large results then
    // collect once a call, as R's heap rule would for them; small ones once
    // per kLeastGrowth bytes allocated (a full collection takes tens of
    // milliseconds, and a network of 1e4 edges, two).  A first call, with
    // nothing held, never collects.
    static double threshold = kLeastGrowth;
    if (held + bytes <= threshold) return;
    if (held > 0) R_gc();
    threshold = held + bytes + std::max(kLeastGrowth, bytes / 2);
}

double results_held() { return held; }

}  // namespace quorvelnet
