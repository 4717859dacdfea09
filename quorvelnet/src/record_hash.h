// Position-bound hashes of the vectors a data object records, so that an
// edit that keeps every field readable (an event moved between two steps,
// two nodes' counts swapped, one class number changed) is still found.
//
// The hash of a vector is the sum, modulo 2^64, of a mix of (salt, position,
// value bits) over its elements.  Addition modulo 2^64 is exact and
// commutative, so the parallel sum is the same at every team size and in
// every order; the mix is a bijection of each 64-bit word (bit_mix.h), so a
// single changed element always changes the sum, and two or more cancel
// with probability about 2^-64.
#ifndef QUORVELNET_RECORD_HASH_H
#define QUORVELNET_RECORD_HASH_H

#include <cstdint>

namespace quorvelnet {

// The hash of x[0 ... n - 1] under `salt` (distinct salts for distinct
// fields, so that equal vectors in two fields do not cancel).  Doubles hash
// by their bits, with -0 read as 0; the length enters too.
std::uint64_t vector_hash(const double *x, std::int64_t n, std::uint64_t salt);
std::uint64_t vector_hash(const std::int32_t *x, std::int64_t n, std::uint64_t salt);

}  // namespace quorvelnet

#endif
