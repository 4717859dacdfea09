// How much memory a call may still take, and the error raised when it would
// need more.  A request is sized before it is allocated and compared with
// what the system can give: on Linux the kernel's estimate of available
// memory (MemAvailable), further capped by an address-space limit
// (ulimit -v) less what the process already maps.  Without such a check a
// large request may be granted on paper and the process killed when the
// pages are touched.
#ifndef QUORVELNET_MEMORY_H
#define QUORVELNET_MEMORY_H

#include <stdexcept>
#include <string>

namespace quorvelnet {

class memory_shortfall : public std::runtime_error {
public:
    explicit memory_shortfall(const std::string &what) : std::runtime_error(what) {}
};

// Bytes available to this process, or +Inf where the system does not say.
double available_memory();

// The address-space limit (ulimit -v) less what the process maps, or +Inf
// without a limit.
double address_space_left();

// "12.3 GB" style: bytes in GB (10^9) with three significant digits.
std::string format_gb(double bytes);

// Throws memory_shortfall, naming `task` and the sizes, when `bytes` exceed
// what is available; else lowers the team of the engine call under way
// (thread_team.h) to the thread stacks the address space can hold beside
// `bytes`.
void require_memory(double bytes, const std::string &task);

}  // namespace quorvelnet

#endif
