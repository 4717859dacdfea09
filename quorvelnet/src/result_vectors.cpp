#include "result_vectors.h"

#include <R_ext/Memory.h>
#include <R_ext/Rallocators.h>

#include <cstdlib>
#include <cstring>

namespace quorvelnet {

namespace {

// The bytes of each block R asked for, in front of the block it gets, so
// that the count of results held is kept exactly.  R calls these on the
// main thread (allocation, and its collector's sweep).
constexpr std::size_t kFront = 16;
double held = 0;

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
    if (held > 0 && held >= bytes) R_gc();
}

double results_held() { return held; }

}  // namespace quorvelnet
