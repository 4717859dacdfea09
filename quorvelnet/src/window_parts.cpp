#include "window_parts.h"

#include <cmath>

namespace quorvelnet {

std::string split_by_window(const node_changes_view &nodes, const double *degrees,
                            const std::int32_t *changes, const std::int64_t *change_start,
                            const double *class_totals, const std::vector<std::int64_t> &first,
                            window_parts &out)
{
    const std::int64_t T = nodes.steps, K = nodes.classes;
    const std::int64_t W = static_cast<std::int64_t>(first.size());
    if (W < 1 || first[0] != 0) return "the first window must start at the first step";
    for (std::int64_t w = 1; w < W; ++w)
        if (!(first[w] > first[w - 1] && first[w] < T))
            return "the windows' first steps must increase within the steps";
    // Each step's window.
    std::vector<std::int32_t> window_of(static_cast<std::size_t>(T));
    for (std::int64_t w = 0, s = 0; s < T; ++s) {
        if (w + 1 < W && s == first[w + 1]) ++w;
        window_of[static_cast<std::size_t>(s)] = static_cast<std::int32_t>(w);
    }
    // The events behind each node's moves, window by window: the node
    // changes are in step order, so the windows come one after another, and
    // one vector holds the current window's totals.  The last window's are
    // the whole's less the others' (`before`).
    std::vector<double> current(static_cast<std::size_t>(K), 0.0), before(current);
    std::vector<double> events(static_cast<std::size_t>(W), 0.0);
    for (std::int64_t s = 0; s < T; ++s) events[window_of[s]] += nodes.step_events[s];
    out.total_start.assign(1, 0);
    out.total_class.clear();
    out.total_count.clear();
    std::int32_t open = 0;
    const char *mismatch = "the nodes' class changes do not give each window's events";
    // Emits the open window's totals and checks them against its events.
    // (A read of the K classes a window, in order: cheaper than sorting the
    // classes a window touched, which may be most of them.)
    const auto close = [&]() {
        double counted = 0.0;
        for (std::int64_t j = 0; j < K; ++j) {
            double &c = current[static_cast<std::size_t>(j)];
            if (c == 0.0) continue;
            out.total_class.push_back(static_cast<std::int32_t>(j + 1));
            out.total_count.push_back(c);
            counted += c;
            before[static_cast<std::size_t>(j)] += c;
            c = 0.0;
        }
        out.total_start.push_back(static_cast<std::int64_t>(out.total_class.size()));
        return counted == events[static_cast<std::size_t>(open++)];
    };
    std::vector<std::int32_t> last(static_cast<std::size_t>(nodes.nodes), 0);
    for (std::int64_t s = 0; s < T; ++s)
        for (std::int64_t i = nodes.start[s]; i < nodes.start[s + 1]; ++i) {
            const std::size_t u = static_cast<std::size_t>(nodes.changes[i] - 1);
            const std::int32_t from = last[u], to = nodes.class_of[i];
            last[u] = to;
            if (from == 0) continue;
            const double got = degrees[to - 1] - degrees[from - 1];
            if (s == 0 || !(got > 0) || got != std::floor(got))
                return "the nodes' class changes do not follow the classes' degrees";
            const std::int32_t w = window_of[s - 1];
            if (w == W - 1) continue;
            while (open < w)
                if (!close()) return mismatch;
            current[static_cast<std::size_t>(from - 1)] += got;
        }
    while (open < W - 1)
        if (!close()) return mismatch;
    for (std::int64_t j = 0; j < K; ++j) {
        const double rest = class_totals[j] - before[static_cast<std::size_t>(j)];
        if (!(rest >= 0)) return "the nodes' class changes give more events than class_totals";
        current[static_cast<std::size_t>(j)] = rest;
    }
    if (!close()) return mismatch;
    // The class sizes after each window's first step's changes.
    std::vector<std::int64_t> size(static_cast<std::size_t>(K), 0);
    out.anchor_start.assign(1, 0);
    out.anchor_class.clear();
    out.anchor_count.clear();
    for (std::int64_t w = 0, s = 0; w < W; ++w) {
        for (; s <= first[w]; ++s)
            for (std::int64_t i = change_start[s]; i < change_start[s + 1]; ++i) {
                const std::int32_t c = changes[i];
                if (c == 0 || c < -K || c > K)
                    return "the changes must hold class numbers from 1 to " + std::to_string(K);
                size[static_cast<std::size_t>((c > 0 ? c : -c) - 1)] += c > 0 ? 1 : -1;
            }
        for (std::int64_t j = 0; j < K; ++j) {
            if (size[static_cast<std::size_t>(j)] < 0)
                return "the changes take a class below zero members";
            if (size[static_cast<std::size_t>(j)] != 0) {
                out.anchor_class.push_back(static_cast<std::int32_t>(j + 1));
                out.anchor_count.push_back(static_cast<double>(size[static_cast<std::size_t>(j)]));
            }
        }
        out.anchor_start.push_back(static_cast<std::int64_t>(out.anchor_class.size()));
    }
    return "";
}

}  // namespace quorvelnet
