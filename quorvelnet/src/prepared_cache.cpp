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

std::string kept_preparation_of(const event_view &view, std::uint64_t checksum,
                                const std::function<std::string(prepared_events &)> &make,
                                std::shared_ptr<kept_preparation> &out)
{
    const std::int64_t C = view.steps > 0 ? view.change_start[view.steps] : 0;
    auto &all = kept();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::shared_ptr<kept_preparation> &k = all[i];
        if (k->checksum != checksum || k->changes != C || k->prepared.view.steps != view.steps ||
            k->prepared.view.classes != view.classes)
            continue;
        const std::int64_t bad = first_bad_class(view);
        if (bad >= 0) return bad_class_problem(view.classes, bad);
        out = k;
        out->prepared.view = view;
        // The newest use last, so that the oldest is dropped first.
        std::rotate(all.begin() + static_cast<std::ptrdiff_t>(i),
                    all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end());
        return std::string();
    }
    std::shared_ptr<kept_preparation> k = std::make_shared<kept_preparation>();
    k->checksum = checksum;
    k->changes = C;
    const std::string problem = make(k->prepared);
    if (!problem.empty()) return problem;
    if (static_cast<int>(all.size()) >= kKeptPreparations) all.erase(all.begin());
    all.push_back(k);
    out = k;
    return std::string();
}

void forget_preparations() { kept().clear(); }

}  // namespace quorvelnet
