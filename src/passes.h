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

// Steps per tile: the dense walk's per-step accumulators cover one tile, and
// the sparse lists are grouped by tile.
constexpr int kTile = 256;

// The non-zero n_tj, grouped by tiles of kTile steps (tile u holds steps
// u kTile ... u kTile + kTile - 1) and within a tile by class: the entries of
// class j in tile u are offset[i] (the step within the tile), value[i] for
// start(u, j) <= i < start(u, j + 1), in ascending step order.  Walking a
// tile class by class gives every step its terms in ascending class order,
// as the dense sums add them, while consecutive entries belong to different
// steps and so do not wait for one another.
class sparse_tiles {
public:
    // Builds the lists from the dense matrix in one parallel read, the tiles
    // shared out dynamically.  Returns false, leaving the object empty, when
    // the memory cannot be had or a run of a few consecutive tiles holds
    // more than about max_density non-zeros; the caller then stays dense.
    bool build(const pass_input &in, int team, double max_density);
    bool empty() const { return !start_; }
    std::int64_t nonzeros() const { return nonzeros_; }

    const std::int64_t *start(std::int64_t tile) const
    {
        return start_.get() + tile * (classes_ + 1);
    }
    std::int64_t tiles() const { return tiles_; }
    const unsigned char *offset() const { return offset_.get(); }
    const double *value() const { return value_.get(); }
    // Scratch of one double per step for the passes' per-step terms; each
    // pass overwrites it completely before reading it.
    double *terms() const { return terms_.get(); }

private:
    std::unique_ptr<std::int64_t[]> start_;
    std::unique_ptr<unsigned char[]> offset_;
    std::unique_ptr<double[]> value_;
    std::unique_ptr<double[]> terms_;
    std::int64_t nonzeros_ = 0;
    std::int64_t tiles_ = 0;
    std::int64_t classes_ = 0;
};

static_assert(kTile <= 256, "tile offsets are stored in one byte");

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

// The work of a pass (T K), and the threads a pass with that work uses out
// of a team of `team`: one per 2^15 elements, none but the calling thread
// below two such shares.  The results are a function of the input and the
// team size through these two only.
std::int64_t pass_work(const pass_input &in);
int pass_threads(std::int64_t work, int team);

// A zero n_tj adds exactly +-0.0 to every sum, and an accumulator that starts
// at +0.0 is unchanged by it, whenever the factors it meets are finite: then
// the sparse lists may replace the dense matrix without changing a bit.
// events_finite and logs_finite are properties of the call; this checks the
// powers of the current alpha.
bool zeros_are_exact(const pass_input &in, bool events_finite, bool logs_finite);

// A(alpha) and I(alpha) as above.  sparse may be null (or empty) for the
// dense walk; when given it must hold the non-zeros of in.sizes and
// zeros_are_exact() must hold, and the pass uses its scratch (so one
// sparse_tiles serves one pass at a time).  No allocation, no exception,
// no R.
double score_pass(const pass_input &in, const sparse_tiles *sparse,
                  const team_slots &team);
double information_pass(const pass_input &in, const sparse_tiles *sparse,
                        const team_slots &team);

}  // namespace quorvel

#endif
