#include "window_parts.h"

#include <algorithm>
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
    const std::size_t KW = static_cast<std::size_t>(K) * static_cast<std::size_t>(W);
    out.class_totals.assign(KW, 0.0);
    // Each step's window.
    std::vector<std::int32_t> window_of(static_cast<std::size_t>(T));
    for (std::int64_t w = 0, s = 0; s < T; ++s) {
        if (w + 1 < W && s == first[w + 1]) ++w;
        window_of[static_cast<std::size_t>(s)] = static_cast<std::int32_t>(w);
    }
    // The events behind each node's moves.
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
            out.class_totals[static_cast<std::size_t>(window_of[s - 1]) * K + (from - 1)] += got;
        }
    // The last window's: the whole's less the others'.
    double *tail = out.class_totals.data() + static_cast<std::size_t>(W - 1) * K;
    for (std::int64_t j = 0; j < K; ++j) {
        double rest = class_totals[j];
        for (std::int64_t w = 0; w + 1 < W; ++w) rest -= out.class_totals[w * K + j];
        if (!(rest >= 0)) return "the nodes' class changes give more events than class_totals";
        tail[j] = rest;
    }
    // Each window's events against its steps'.
    std::vector<double> events(static_cast<std::size_t>(W), 0.0), counted(events);
    for (std::int64_t s = 0; s < T; ++s) events[window_of[s]] += nodes.step_events[s];
    for (std::int64_t w = 0; w < W; ++w)
        for (std::int64_t j = 0; j < K; ++j) counted[w] += out.class_totals[w * K + j];
    for (std::int64_t w = 0; w < W; ++w)
        if (events[w] != counted[w])
            return "the nodes' class changes do not give each window's events";
    // The class sizes after each window's first step's changes.
    std::vector<std::int64_t> size(static_cast<std::size_t>(K), 0);
    out.anchor_start.assign(1, 0);
    out.anchor_class.clear();
    out.anchor_count.clear();
    for (std::int64_t w = 0, s = 0; w < W; ++w) {
        for (; s <= first[w]; ++s)
            for (std::int64_t i = change_start[s]; i < change_start[s + 1]; ++i) {
                const std::int32_t c = changes[i];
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
