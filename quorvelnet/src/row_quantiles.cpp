/*
 * Copies each row's values other than NaN into a buffer owned by the thread, sorts them once and
 * reads every requested quantile off that sorted run. Chunks of rows are handed out in rounds,
 * each round one parallel loop. poll() runs after the loop has joined, so an exception from it
 * never crosses a parallel region; with no rows there is no round and no poll.
 */
#include "row_quantiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
    // Rounds of two chunks a thread between polls: 2^15 rows of 200 values
    // sorted, about 0.1 s.
    const std::int64_t round = 2 * static_cast<std::int64_t>(team);
    for (std::int64_t first = 0; first < chunks; first += round) {
        const std::int64_t last = std::min(chunks, first + round);
        QUORVELNET_OMP(omp parallel for num_threads(team) schedule(dynamic, 1))
        for (std::int64_t c = first; c < last; ++c) {
            std::vector<double> &v = row[static_cast<std::size_t>(thread_number())];
            for (std::int64_t i = c * kChunk; i < std::min(rows, (c + 1) * kChunk); ++i) {
                std::size_t n = 0;
                for (std::int64_t j = 0; j < cols; ++j) {
                    const double value = x[i + j * rows];
                    // NaN has no place in the order that std::sort needs, so it is dropped first;
                    // entries of v from n on may be left from an earlier row.
                    if (!std::isnan(value)) v[n++] = value;
                }
                std::sort(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
                for (int k = 0; k < nprobs; ++k) {
                    double q = std::numeric_limits<double>::quiet_NaN();
                    // n is unsigned, so n - 1 would wrap for an empty row.
                    if (n > 0) {
                        // 1-based, as R computes it, for its bits.
                        const double index = 1 + static_cast<double>(n - 1) * probs[k];
                        // With n = 5 and p = 0.3, index is 2.2, lo = 2, hi = 3 and q becomes 0.8
                        // v[1] + 0.2 v[2].
                        const double lo = std::floor(index), hi = std::ceil(index);
                        q = v[static_cast<std::size_t>(lo) - 1];
                        const double b = v[static_cast<std::size_t>(hi) - 1];
                        if (index > lo && b != q) {
                            const double h = index - lo;
                            q = (1 - h) * q + h * b;
                        }
                    }
                    out[i + k * rows] = q;
                }
            }
        }
        poll();
    }
}

}  // namespace quorvelnet
