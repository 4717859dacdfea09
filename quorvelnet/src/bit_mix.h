// splitmix64's finaliser (Steele, Lea and Flood, 2014): a bijection of 64-bit
// words in which every input bit changes each output bit with probability
// about 1/2.  The hash table of node ids, the checksum of the changes and
// the seeding of the bootstrap's generators all mix with it.
#ifndef QUORVELNET_BIT_MIX_H
#define QUORVELNET_BIT_MIX_H

#include <cstdint>

namespace quorvelnet {

inline std::uint64_t splitmix_finalise(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

}  // namespace quorvelnet

#endif
