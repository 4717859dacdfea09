// The dense part of the attachment function's observed information.  With
// theta_j = ln A_j and w_tj = n_tj A_j / D_t (D_t = sum_j n_tj A_j),
//
//   -d2 l / dtheta_j dtheta_k = delta_jk A_j E_j - M_jk,
//   M_jk = sum_t m_t w_tj w_tk = A_j A_k sum_t (m_t / D_t^2) n_tj n_tk,
//
// so the full information needs, besides the exposures E_j, the K x K
// matrix of step-weighted co-occupancies N_jk = sum_t c_t n_tj n_tk with
// c_t = m_t / D_t^2.  Its rows sum to the exposures' (sum_k w_tk = 1), the
// information annihilates the vector of ones (l is invariant under A -> c A)
// and is identified only with one value fixed.
//
// N is formed in one sequential pass over the changes by flushing pairs:
// n_tj n_tk is constant between changes of j or k, so when class j changes
// at step t, N_jk gains n_j n_k (P(t) - P(tau)) for every k, with P(t) =
// sum_{s < t} c_s and tau the later of the two classes' last changes (the
// pair was flushed then).  Time O(C K + K^2) for C changes, memory K^2 + 2T
// doubles; the prefix sums are compensated pairs, so a difference of two
// nearby prefixes keeps its digits however long the history.
#ifndef QUORVELNET_COOCCUPANCY_H
#define QUORVELNET_COOCCUPANCY_H

#include <cstdint>
#include <functional>

#include "event_stats.h"

namespace quorvelnet {

// Bytes cooccupancy_information() allocates besides its output (K^2
// doubles, which the caller holds).
double cooccupancy_bytes(std::int64_t classes, std::int64_t steps);

// M_jk = A_j A_k sum_t (m_t / D_t^2) n_tj n_tk into out (K x K, column
// major, symmetric), for values a not negative (K entries; D_t > 0 at every
// step with events, which a class without events at 0 keeps).
// poll() runs every 2^16 changes on the calling thread and may throw.
void cooccupancy_information(const event_view &ev, const double *a, double *out,
                             const std::function<void()> &poll = [] {});

}  // namespace quorvelnet

#endif
