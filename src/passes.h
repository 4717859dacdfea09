// The score and information passes over the steps x classes size matrix.
// Pure C++ (no R header), so the unit tests can compare them bit for bit with
// straightforward loops.
//
// For each step t the passes form, with k_j^alpha and ln k_j given per class,
//
//   D_t  = sum_j n_tj k_j^alpha,
//   N_t  = sum_j ((m_t n_tj) k_j^alpha) ln k_j,
//   S1_t = sum_j (n_tj k_j^alpha) ln k_j,
//   S2_t = sum_j (ln k_j ln k_j) (n_tj k_j^alpha),
//
// each sum over ascending j starting from 0.0, and return
//
//   score pass:        A = sum_t N_t / D_t,
//   information pass:  I = sum_t ((S2_t D_t - S1_t S1_t) m_t) / (D_t D_t).
//
// The steps are split into contiguous blocks, one per thread, exactly as
// OpenMP's static schedule splits them: with p threads, q = T / p and
// r = T % p, thread i takes q + 1 steps from i (q + 1) when i < r, else q
// steps from i q + r.  Each thread sums its steps in ascending order from
// 0.0 into its own slot, and the calling thread adds the slots in thread
// order from 0.0: A = ((0.0 + p_0) + p_1) + ... + p_(P-1).  The results thus
// depend on the input and the team size only, never on timing.
#ifndef QUORVEL_PASSES_H
#define QUORVEL_PASSES_H

#include <cstdint>
#include <memory>

namespace quorvel {

// The data a pass reads; nothing here is owned.  Every pointer must stay
// valid for the pass; the pass only reads.
struct pass_input {
    int steps;                  // T
    int classes;                // K
    std::int64_t rows;          // leading dimension of sizes, >= T
    const double *sizes;        // n_tj at sizes[t + rows * j], j < K
    const double *events;       // m_t, t < T
    const double *log_value;    // ln k_j
    const double *log_value_sq; // ln k_j * ln k_j
    const double *power;        // k_j^alpha at the pass's alpha
};

// The non-zero n_tj of each step, in ascending class order: step t's entries
// are column[i], value[i] for row_start[t] <= i < row_start[t + 1].
class sparse_rows {
public:
    // Builds the lists from the dense matrix, in parallel over the same
    // blocks of steps the passes use.  Returns false, leaving the object
    // empty, when the memory cannot be had; the caller then stays dense.
    bool build(const pass_input &in, int team);
    bool empty() const { return !row_start_; }
    std::int64_t nonzeros() const { return nonzeros_; }

    const std::int64_t *row_start() const { return row_start_.get(); }
    const int *column() const { return column_.get(); }
    const double *value() const { return value_.get(); }

private:
    std::unique_ptr<std::int64_t[]> row_start_;
    std::unique_ptr<int[]> column_;
    std::unique_ptr<double[]> value_;
    std::int64_t nonzeros_ = 0;
};

// Per-thread partial sums, each on a cache line of its own.
struct partial_slot {
    double value;
    char pad[64 - sizeof(double)];
};

// Where a pass runs: the team size it asks for and one slot per thread.
struct team_slots {
    int size;
    partial_slot *slot;
};

// The number of threads a pass asks for: the OpenMP runtime's default team
// (OMP_NUM_THREADS and friends), or 1 without OpenMP.  Every parallel region
// of the package asks this function; nothing sets the runtime's team size.
int default_team_size();

// A zero n_tj adds exactly +-0.0 to every sum, and an accumulator that starts
// at +0.0 is unchanged by it, whenever the factors it meets are finite: then
// the sparse lists may replace the dense matrix without changing a bit.
// events_finite and logs_finite are properties of the call; this checks the
// powers of the current alpha.
bool zeros_are_exact(const pass_input &in, bool events_finite, bool logs_finite);

// A(alpha) and I(alpha) as above.  sparse may be null (or empty) for the
// dense walk; when given it must hold the non-zeros of in.sizes and
// zeros_are_exact() must hold.  No allocation, no exception, no R.
double score_pass(const pass_input &in, const sparse_rows *sparse,
                  const team_slots &team);
double information_pass(const pass_input &in, const sparse_rows *sparse,
                        const team_slots &team);

}  // namespace quorvel

#endif
