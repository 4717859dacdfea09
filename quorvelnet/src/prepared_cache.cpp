#include "prepared_cache.h"

#include <algorithm>

namespace quorvelnet {

namespace {

// The kept preparations, newest last.  A caller holds its own reference
// for the call, so a preparation dropped meanwhile lives until it returns.
std::vector<std::shared_ptr<kept_preparation>> &kept()
{
    static std::vector<std::shared_ptr<kept_preparation>> k;
    return k;
}

}  // namespace

std::int64_t first_bad_class(const event_view &view)
{
    const std::int64_t C = view.steps > 0 ? view.change_start[view.steps] : 0;
    const std::int32_t K = view.classes;
    constexpr std::int64_t kChunk = std::int64_t(1) << 20;
    const std::int64_t chunks = (C + kChunk - 1) / kChunk;
    // Chunks report their first bad position; the least is taken, so the
    // answer does not depend on the team.
    std::int64_t first = C;
    QUORVELNET_OMP(omp parallel for num_threads(pass_threads(static_cast<int>(std::min<std::int64_t>(chunks, 1 << 30)))) reduction(min : first))
    for (std::int64_t k = 0; k < chunks; ++k) {
        const std::int64_t end = std::min(C, (k + 1) * kChunk);
        std::int64_t bad = 0;
        for (std::int64_t i = k * kChunk; i < end; ++i) {
            const std::int32_t c = view.changes[i];
            bad += c == 0 || c > K || c < -K;
        }
        if (bad == 0) continue;
        for (std::int64_t i = k * kChunk; i < end; ++i) {
            const std::int32_t c = view.changes[i];
            if (c == 0 || c > K || c < -K) {
                first = std::min(first, i);
                break;
            }
        }
    }
    return first < C ? first : -1;
}

std::string kept_preparation_of(const event_view &view, std::uint64_t checksum,
                                const std::function<std::string(prepared_events &)> &make,
                                std::shared_ptr<kept_preparation> &out)
{
    const std::int64_t C = view.steps > 0 ? view.change_start[view.steps] : 0;
    auto &all = kept();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::shared_ptr<kept_preparation> &k = all[i];
        if (k->checksum != checksum || k->steps != view.steps || k->changes != C ||
            k->classes != view.classes)
            continue;
        const std::int64_t bad = first_bad_class(view);
        if (bad >= 0)
            return "changes must be class numbers from 1 to " + std::to_string(view.classes) +
                   " with a sign (position " + std::to_string(bad + 1) + ")";
        out = k;
        out->prepared.view = view;
        // The newest use last, so that the oldest is dropped first.
        std::rotate(all.begin() + static_cast<std::ptrdiff_t>(i),
                    all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end());
        return std::string();
    }
    std::shared_ptr<kept_preparation> k = std::make_shared<kept_preparation>();
    k->checksum = checksum;
    k->steps = view.steps;
    k->changes = C;
    k->classes = view.classes;
    const std::string problem = make(k->prepared);
    if (!problem.empty()) return problem;
    if (static_cast<int>(all.size()) >= kKeptPreparations) all.erase(all.begin());
    all.push_back(k);
    out = k;
    return std::string();
}

void forget_preparations() { kept().clear(); }

}  // namespace quorvelnet
