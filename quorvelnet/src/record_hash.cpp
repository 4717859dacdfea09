/*
 * Reduces a vector to one 64-bit number by summing a mixed word per element over fixed chunks in
 * parallel, then adding a word for the length.
 */
#include "record_hash.h"

#include <algorithm>
#include <cstring>

#include "bit_mix.h"
#include "event_stats.h"
#include "omp_directive.h"

namespace quorvelnet {

namespace {

std::uint64_t bits_of(double x)
{
    if (x == 0.0) x = 0.0;  // -0 and +0 are the same count
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Going through uint32 keeps a negative value from sign-extending: -1 gives 0x00000000ffffffff.
std::uint64_t bits_of(std::int32_t x) { return static_cast<std::uint32_t>(x); }

// mix(mix(salt, position) + value): the inner mix spreads the position over
// all 64 bits first, so that no (position, value) pair aliases another.
template <class T>
std::uint64_t hash_of(const T *x, std::int64_t n, std::uint64_t salt)
{
    constexpr std::int64_t kChunk = std::int64_t(1) << 20;
    // Rounds up, so 2^20 + 1 elements make two chunks, the second of one element; n = 0 makes none
    // and leaves only the length term.
    const std::int64_t chunks = (n + kChunk - 1) / kChunk;
    const std::uint64_t key = splitmix_finalise(salt * 0x9e3779b97f4a7c15ULL + 1);
    std::uint64_t sum = 0;
    QUORVELNET_OMP(omp parallel for num_threads(threads_for_chunks(chunks)) reduction(+ : sum))
    for (std::int64_t k = 0; k < chunks; ++k) {
        const std::int64_t end = std::min(n, (k + 1) * kChunk);
        for (std::int64_t i = k * kChunk; i < end; ++i)
            sum += splitmix_finalise(splitmix_finalise(key ^ static_cast<std::uint64_t>(i)) +
                                     bits_of(x[i]));
    }
    // With i and n non-negative, ~key ^ n differs from every key ^ i in the top bit, so the length
    // never shares a mixer input with a position.
    return sum + splitmix_finalise(~key ^ static_cast<std::uint64_t>(n));
}

}  // namespace

std::uint64_t vector_hash(const double *x, std::int64_t n, std::uint64_t salt)
{
    return hash_of(x, n, salt);
}

std::uint64_t vector_hash(const std::int32_t *x, std::int64_t n, std::uint64_t salt)
{
    return hash_of(x, n, salt);
}

}  // namespace quorvelnet
