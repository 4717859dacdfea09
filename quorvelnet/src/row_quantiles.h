// Quantiles of every row of a column-major matrix, as R's quantile() of
// type 7 gives them: for p in [0, 1] and the row's n values sorted,
// x[h] + (h - floor h)(x[floor h + 1] - x[floor h]) with h = (n - 1) p
// (from 0).  A bootstrap band takes two quantiles of each of a million
// classes' replicates, where quantile() row by row costs 40 us a row.
#ifndef QUORVELNET_ROW_QUANTILES_H
#define QUORVELNET_ROW_QUANTILES_H

#include <cstdint>
#include <functional>

namespace quorvelnet {

// out (rows x probs, column-major) from x (rows x cols); cols >= 1, every
// value not NaN, every p in [0, 1].  The rows are shared by the team; poll()
// runs on the calling thread between chunks of rows and may throw.
void row_quantiles(const double *x, std::int64_t rows, std::int64_t cols, const double *probs,
                   int nprobs, double *out, const std::function<void()> &poll);

}  // namespace quorvelnet

#endif
