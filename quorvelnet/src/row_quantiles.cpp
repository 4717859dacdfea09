#include "row_quantiles.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "event_stats.h"  // threads_for_chunks
#include "omp_directive.h"

namespace quorvelnet {

void row_quantiles(const double *x, std::int64_t rows, std::int64_t cols, const double *probs,
                   int nprobs, double *out, const std::function<void()> &poll)
{
    constexpr std::int64_t kChunk = 1 << 14;  // rows a thread takes at a time
    const std::int64_t chunks = (rows + kChunk - 1) / kChunk;
    const int team = threads_for_chunks(chunks);
    std::vector<std::vector<double>> row(static_cast<std::size_t>(team),
                                         std::vector<double>(static_cast<std::size_t>(cols)));
    // Rounds of 64 chunks a thread between polls: about 1e6 rows of 200
    // values, a few tens of milliseconds.
    const std::int64_t round = 64 * static_cast<std::int64_t>(team);
    for (std::int64_t first = 0; first < chunks; first += round) {
        const std::int64_t last = std::min(chunks, first + round);
        QUORVELNET_OMP(omp parallel for num_threads(team) schedule(dynamic, 1))
        for (std::int64_t c = first; c < last; ++c) {
            std::vector<double> &v = row[static_cast<std::size_t>(thread_number())];
            for (std::int64_t i = c * kChunk; i < std::min(rows, (c + 1) * kChunk); ++i) {
                for (std::int64_t j = 0; j < cols; ++j) v[static_cast<std::size_t>(j)] = x[i + j * rows];
                std::sort(v.begin(), v.end());
                for (int k = 0; k < nprobs; ++k) {
                    const double h = static_cast<double>(cols - 1) * probs[k];
                    const std::int64_t lo = static_cast<std::int64_t>(std::floor(h));
                    const std::int64_t hi = std::min(cols - 1, lo + 1);
                    const double a = v[static_cast<std::size_t>(lo)], b = v[static_cast<std::size_t>(hi)];
                    out[i + k * rows] = a + (h - static_cast<double>(lo)) * (b - a);
                }
            }
        }
        poll();
    }
}

}  // namespace quorvelnet
