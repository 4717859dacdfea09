// A bit per class: classes marked by any thread of a team, then taken in
// class order.  The windows use it twice: the classes a window's passes
// read (pass_workspace::part) and the classes a window's events fall in
// (window_totals), each emitted in class order without a read of all K
// classes.
#ifndef QUORVELNET_CLASS_BITMAP_H
#define QUORVELNET_CLASS_BITMAP_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "event_stats.h"
#include "omp_directive.h"

namespace quorvelnet {

// Marks class j; safe from several threads at once.  The word is read
// before it is written: the classes most marks fall on are marked early,
// and their words then stay shared among the threads' caches.
inline void mark_class(std::uint64_t *bits, std::int64_t j)
{
    std::uint64_t &word = bits[j >> 6];
    const std::uint64_t bit = std::uint64_t(1) << (j & 63);
    if ((__atomic_load_n(&word, __ATOMIC_RELAXED) & bit) == 0)
        __atomic_fetch_or(&word, bit, __ATOMIC_RELAXED);
}

// Takes the marked classes of [lo, hi] in increasing order and clears
// them: reserve(n) on the calling thread, then visit(j, i) for the i-th
// (from 0) class j, in parallel over chunks of the bitmap's words (at most
// `threads`, one per 1024 words), each chunk's classes counted first so
// that it knows where its own start.  Returns n.
template <class Reserve, class Visit>
std::int64_t take_marked(std::uint64_t *bits, std::int64_t lo, std::int64_t hi, int threads,
                         Reserve &&reserve, Visit &&visit)
{
    if (hi < lo) {
        reserve(0);
        return 0;
    }
    const std::int64_t k0 = lo >> 6, words = (hi >> 6) - k0 + 1;
    const int C = static_cast<int>(std::min<std::int64_t>(std::max(threads, 1), words / 1024 + 1));
    std::vector<std::int64_t> offset(static_cast<std::size_t>(C) + 1, 0);
    const auto first_word = [&](int c) { return k0 + words * c / C; };
    QUORVELNET_OMP(omp parallel for num_threads(C) schedule(static, 1))
    for (int c = 0; c < C; ++c) {
        std::int64_t count = 0;
        for (std::int64_t k = first_word(c); k < first_word(c + 1); ++k)
            count += __builtin_popcountll(bits[k]);
        offset[static_cast<std::size_t>(c) + 1] = count;
    }
    for (int c = 0; c < C; ++c)
        offset[static_cast<std::size_t>(c) + 1] += offset[static_cast<std::size_t>(c)];
    const std::int64_t n = offset[static_cast<std::size_t>(C)];
    reserve(n);
    QUORVELNET_OMP(omp parallel for num_threads(C) schedule(static, 1))
    for (int c = 0; c < C; ++c) {
        std::int64_t at = offset[static_cast<std::size_t>(c)];
        for (std::int64_t k = first_word(c); k < first_word(c + 1); ++k) {
            for (std::uint64_t w = bits[k]; w != 0; w &= w - 1)
                visit(k * 64 + __builtin_ctzll(w), at++);
            bits[k] = 0;
        }
    }
    return n;
}

}  // namespace quorvelnet

#endif
