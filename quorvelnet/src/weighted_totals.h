// D_t = sum_j n_tj w_j for every step, for any class weights w_j >= 0, from
// the event statistics without forming the matrix: what the step totals at
// an exponent and the attachment function's iteration both need.
#ifndef QUORVELNET_WEIGHTED_TOTALS_H
#define QUORVELNET_WEIGHTED_TOTALS_H

#include "accurate_sum.h"
#include "event_stats.h"

namespace quorvelnet {

// Calls step(b, t, D_t) for every step t of every block b, in step order
// within a block; the blocks run in parallel, each on one thread.  Each
// block starts from its anchors' exact products n_j w_j and adds +-w_j per
// change in a compensated sum, so each D_t (a sum of non-negative terms) is
// within about one ulp, and the same at every team size.
template <class Step>
void weighted_totals(const prepared_events &p, const double *w, const Step &step)
{
    const event_view &ev = p.view;
    const int nb = p.plan.blocks();
    const std::int64_t *first = p.plan.first_step.data();
    QUORVELNET_OMP(omp parallel for schedule(static, 1) num_threads(pass_threads(nb)))
    for (int b = 0; b < nb; ++b) {
        compensated_sum s0;
        for (std::int64_t a = p.anchor_start[b]; a < p.anchor_start[b + 1]; ++a)
            s0.add(two_product(p.anchor_count[a], w[p.anchor_class[a]]));
        for (std::int64_t t = first[b]; t < first[b + 1]; ++t) {
            const std::int64_t end = ev.change_start[t + 1];
            for (std::int64_t i = ev.change_start[t]; i < end; ++i) {
                const std::int32_t c = ev.changes[i];
                s0.add(c > 0 ? w[c - 1] : -w[-c - 1]);
            }
            step(b, t, s0.value());
        }
    }
}

}  // namespace quorvelnet

#endif
