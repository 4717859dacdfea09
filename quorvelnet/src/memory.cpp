/*
 * Compares a request with the smaller of two figures read afresh on each call: the kernel's memory
 * estimate and the unmapped part of the address-space limit. Where a system gives neither, both
 * count as infinite and nothing is refused.
 */
#include "memory.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <limits>

#include "thread_team.h"

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quorvelnet {

double address_space_left()
{
#ifdef __linux__
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // Stays 0 when statm cannot be read, so the whole limit then counts as room. The first
        // field of statm is the mapped size in pages, hence the product below.
        double mapped = 0;
        if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
            unsigned long long pages = 0;
            if (std::fscanf(f, "%llu", &pages) == 1)
                mapped = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
            std::fclose(f);
        }
        const double room = static_cast<double>(limit.rlim_cur) - mapped;
        // A limit lowered after the mappings were made can lie below them; the room is then 0, not
        // negative.
        return room > 0 ? room : 0;
    }
#endif
    return std::numeric_limits<double>::infinity();
}

double available_memory()
{
    double available = std::numeric_limits<double>::infinity();
#ifdef __linux__
    if (std::FILE *f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                // The kernel's kB is 1024 bytes but format_gb divides by 10^9: 2000000 kB print as
                // 2.05 GB.
                available = 1024.0 * static_cast<double>(kb);
                break;
            }
        std::fclose(f);
    }
#endif
    return std::min(available, address_space_left());
}

std::string format_gb(double bytes)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g GB", bytes / 1e9);
    return buf;
}

void require_memory(double bytes, const std::string &task)
{
    const double available = available_memory();
    if (bytes > available)
        throw memory_shortfall(task + " needs about " + format_gb(bytes) + " of memory, but only " +
                               format_gb(available) + " is available");
    // The threads' stacks take address space, not memory: the team gets
    // what the address space has left after the call's bytes.
    fit_team_to_room(address_space_left() - bytes);
}

}  // namespace quorvelnet
