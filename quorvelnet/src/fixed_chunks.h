// Loops over n items in fixed chunks of kChunk items, the chunks in
// parallel: sums formed per chunk and added in chunk order are the same at
// every team size, since the chunks do not depend on it.
#ifndef QUORVELNET_FIXED_CHUNKS_H
#define QUORVELNET_FIXED_CHUNKS_H

#include <algorithm>
#include <cstdint>

#include "event_stats.h"

namespace quorvelnet {

constexpr std::int64_t kChunk = std::int64_t(1) << 14;

// The number of chunks of n items.
inline std::int64_t chunks(std::int64_t n) { return (n + kChunk - 1) / kChunk; }

// The threads for a loop over the chunks of n items: at most one a chunk.
inline int chunk_threads(std::int64_t n)
{
    return pass_threads(static_cast<int>(std::min<std::int64_t>(chunks(n), 1 << 20)));
}

}  // namespace quorvelnet

#endif
