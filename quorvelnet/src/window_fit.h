// alpha over all steps and in each of a run of windows, from one
// preparation of the changes.
//
// The changes are prepared with a block starting at each window's first
// step (prepare_events with cuts), so that each window is a run of whole
// blocks: its pass is a pass over its blocks (pass_part), from the anchors
// of its first block, with the class totals the nodes' moves give it
// (window_totals).  One workspace serves the fit of all steps and every
// window's, and a window's pass weighs only the classes it holds: W windows
// cost about as many passes over the data as one estimate, plus a read of
// the changes per window for the classes it holds.
//
// Each estimate is that of estimate_alpha() from event statistics: the
// safeguarded Newton iteration of newton.h in [-2, 2] (from 1 for all
// steps, from that estimate for a window), sought again in [-20, 20] from
// the end it stopped at, then one pass for the log-likelihood there.
#ifndef QUORVELNET_WINDOW_FIT_H
#define QUORVELNET_WINDOW_FIT_H

#include <cstdint>
#include <functional>
#include <vector>

#include "event_passes.h"
#include "window_parts.h"

namespace quorvelnet {

struct window_estimate {
    double alpha = 0.0;
    double information = 0.0;
    double loglik = 0.0;  // at alpha: NaN where alpha is not finite
    int passes = 0;
    bool converged = false;
    double bound = 2.0;    // the interval [-bound, bound] last searched
    std::int64_t max_held = 0;  // the most classes held at one of its steps
};

struct window_estimates {
    window_estimate overall;
    std::vector<window_estimate> windows;
};

// p: the changes prepared with cuts at `first` (each window's first step,
// from 0; first[0] == 0), ws a workspace over p with terms built up to 2 at
// least; nodes and degrees as for window_totals(), which gives each
// window's class totals as its turn comes.  Returns "" or why the windows'
// totals cannot be had (window_totals()).  poll() runs between passes on
// the calling thread and may throw.
std::string fit_windows(const prepared_events &p, pass_workspace &ws,
                        const node_changes_view &nodes, const double *degrees,
                        const double *class_totals, const std::vector<std::int64_t> &first,
                        const std::function<void()> &poll, window_estimates &out);

}  // namespace quorvelnet

#endif
