// The changes of each step in the form a pass walks them.
//
// A node that receives one event in a step moves from class j to class
// j + 1, and appears in the changes as a removal from j and an addition to
// j + 1, side by side.  A pass adds the difference of the two classes'
// terms, x_(j+1) - x_j, as one term instead of two wherever that difference
// is exact for every exponent the terms are built for (|alpha| <= a limit,
// at most kTermAlphaLimit): by Sterbenz's lemma, a - b is exact when
// b / 2 <= a <= 2 b, and move_is_exact() asks that each of the four class
// terms k^alpha (ln k)^m of j + 1 be within a factor 1.9 of that of j (the
// margin covers the rounding of the terms themselves).  The smaller the
// limit, the more classes qualify: from in-degree 5 up at |alpha| <= 2,
// from 17 up at 10.  The running sums
// then add exact terms only, as they do over the changes, and the drift
// bound of event_passes.h holds with fewer terms.  On a growing network
// most events go to nodes that get one event in the step, and above the
// first few in-degrees the classes are close enough: a third fewer terms
// than changes on the benchmark's networks.
//
// A term is a 32-bit word: bit 31 set for a removal, bit 30 set for a move,
// bits 0-29 the class (from 0; for a move, the class entered).  It takes 4
// bytes per term, 4 per step and 16 per block.
#ifndef QUORVELNET_PASS_TERMS_H
#define QUORVELNET_PASS_TERMS_H

#include <cstdint>
#include <vector>

#include "event_stats.h"
#include "large_pages.h"

namespace quorvelnet {

constexpr double kTermAlphaLimit = 10.0;
constexpr std::uint32_t kTermRemoval = 0x80000000u;
constexpr std::uint32_t kTermMove = 0x40000000u;
constexpr std::uint32_t kTermClass = 0x3fffffffu;

struct pass_terms {
    // The terms hold for |alpha| <= alpha_limit; negative while unbuilt.
    double alpha_limit = -1;
    // On large pages where the system has them (large_pages.h): a pass
    // reads them from start to end, and 2 MB pages take 512 times fewer
    // address translations than 4 KB ones.
    std::vector<std::uint32_t, large_page_allocator<std::uint32_t>> term;
    std::vector<std::uint32_t> step_terms;  // per step, its number of terms
    std::vector<std::int64_t> block_start;  // blocks + 1 entries: first term
    // Per block, the largest ln k_j of the classes it holds or changes.
    std::vector<double> block_log_max;
    bool built() const { return alpha_limit >= 0; }
};

// Whether x_(j+1) - x_j is exact in every lane for |alpha| <= limit, for
// classes with ln k_j = l and ln k_(j+1) = next.
bool move_is_exact(double l, double next, double limit);

// Bytes that build_pass_terms() allocates at most.
double pass_terms_bytes(const prepared_events &p);

// The terms of p's changes for |alpha| <= limit (at most kTermAlphaLimit),
// given ln k_j for every class.  Left unbuilt (the passes then walk the
// changes) for a negative limit, when the classes exceed 2^30, or when a
// step has 2^32 changes or more.
void build_pass_terms(const prepared_events &p, const double *log_value, double limit,
                      pass_terms &out);

}  // namespace quorvelnet

#endif
