// Quantiles of every row of a column-major matrix, as R's quantile(x,
// probs, na.rm = TRUE) of type 7 gives them, bit for bit: the row's n
// values other than NaN sorted (x_1 ... x_n), index = 1 + (n - 1) p,
// lo = floor(index), hi = ceiling(index), and the quantile x_lo, or
// (1 - h) x_lo + h x_hi with h = index - lo where index > lo and
// x_hi != x_lo (so that infinities are not interpolated into NaN); NaN
// for a row of NaN only.  A bootstrap band takes two quantiles of each of
// a million classes' replicates, where quantile() row by row costs 40 us
// a row.
#ifndef QUORVELNET_ROW_QUANTILES_H
#define QUORVELNET_ROW_QUANTILES_H

#include <cstdint>
#include <functional>

namespace quorvelnet {

// out (rows x probs, column-major) from x (rows x cols); every p in
// [0, 1].  The rows are shared by the team; poll()
// runs on the calling thread between chunks of rows and may throw.
void row_quantiles(const double *x, std::int64_t rows, std::int64_t cols, const double *probs,
                   int nprobs, double *out, const std::function<void()> &poll);

}  // namespace quorvelnet

#endif
