#include "thread_team.h"

#include "memory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef _OPENMP
#include <omp.h>
#endif

#ifdef __linux__
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quorvelnet {

namespace {

bool forked_child = false;
team_scope *current = nullptr;  // the engine call under way, if any

// The last team decided, for the team asked for then (-1: none yet): the
// room under ulimit -u is read again only when the team asked for changes,
// or at every call where that room is near the team (recheck).  The
// runtime ends threads when a region is smaller than the last, and starts
// them again for a larger one, and other code starts threads of its own: a
// room counted once is a safe bound only where it is wide.
struct decided_team {
    int asked = -1;
    int team = 1;
    bool recheck = false;
    std::string limit;
};
decided_team decided;

int runtime_team()
{
#ifdef _OPENMP
    return std::max(1, omp_get_max_threads());
#else
    return 1;
#endif
}

void set_runtime_team(int n)
{
#ifdef _OPENMP
    omp_set_num_threads(std::max(1, n));
#else
    (void)n;
#endif
}

#ifdef __linux__
// A field "Name:\t<number>" of a /proc/<pid>/status file, or -1.
long status_field(const char *path, const char *name)
{
    std::FILE *f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const std::size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, name, n) == 0) {
            value = std::strtol(line + n, nullptr, 10);
            break;
        }
    std::fclose(f);
    return value;
}

// The threads that processes of this real user run, from /proc.
long user_threads()
{
    DIR *d = opendir("/proc");
    if (!d) return -1;
    const long uid = static_cast<long>(getuid());
    long total = 0;
    while (const dirent *e = readdir(d)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const std::string path = std::string("/proc/") + e->d_name + "/status";
        // A process that exits during the scan yields -1 here, which matches no user, so it is
        // skipped. strtol stops after the first number on the line, the real user id.
        if (status_field(path.c_str(), "Uid:") != uid) continue;
        const long t = status_field(path.c_str(), "Threads:");
        if (t > 0) total += t;
    }
    closedir(d);
    return total;
}

// Threads the process may still start under RLIMIT_NPROC, or -1 for no
// limit.
long thread_room()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    if (geteuid() == 0) return -1;
    const long running = user_threads();
    if (running < 0) return -1;
    const double room = static_cast<double>(limit.rlim_cur) - static_cast<double>(running);
    return room > 0 ? static_cast<long>(std::min(room, 1e6)) : 0;
}

// Whole processors' time the control group's CPU quota gives, or 0 where
// there is none (cgroup v2: "max" or "<quota> <period>" in cpu.max of the
// process's group, whose path /proc/self/cgroup gives as "0::<path>").
int quota_processors()
{
    std::string group;
    if (std::FILE *f = std::fopen("/proc/self/cgroup", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "0::", 3) == 0) {
                group = line + 3;
                while (!group.empty() && (group.back() == '\n' || group.back() == '/'))
                    group.pop_back();
            }
        std::fclose(f);
    }
    int quota = 0;
    const std::string path = "/sys/fs/cgroup" + group + "/cpu.max";
    if (std::FILE *f = std::fopen(path.c_str(), "r")) {
        double q = 0, period = 0;
        if (std::fscanf(f, "%lf %lf", &q, &period) == 2 && q > 0 && period > 0)
            quota = static_cast<int>(std::max(1.0, std::floor(q / period)));
        std::fclose(f);
    }
    return quota;
}

#else
long thread_room() { return -1; }
int quota_processors() { return 0; }
#endif

// OMP_STACKSIZE in bytes ("size", "sizeB", "sizeK", "sizeM", "sizeG"; a
// bare number is kilobytes), or 0 where it is unset or unreadable.
double omp_stacksize()
{
    const char *s = std::getenv("OMP_STACKSIZE");
    if (!s) return 0;
    char *end = nullptr;
    const double v = std::strtod(s, &end);
    if (!(v > 0) || end == s) return 0;
    while (*end == ' ') ++end;
    switch (std::toupper(static_cast<unsigned char>(*end))) {
    case 'B': return v;
    case 'M': return v * 1048576.0;
    case 'G': return v * 1073741824.0;
    // Covers K, a bare number and any other suffix: "512" gives 524288 bytes.
    default: return v * 1024.0;
    }
}

}  // namespace

double thread_stack_bytes()
{
    double stack = omp_stacksize();
#ifdef __linux__
    if (!(stack > 0)) {
        pthread_attr_t attr;
        std::size_t size = 0;
        if (pthread_getattr_default_np(&attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        stack = size > 0 ? static_cast<double>(size) : 8388608.0;
    }
#endif
    if (!(stack > 0)) stack = 8388608.0;
    return stack + 262144.0;
}

namespace {

// Lowers the team so that the stacks of its threads beyond the calling one
// fit in `room` bytes of address space.
void fit_to_room(team_plan &plan, double room)
{
    if (!std::isfinite(room)) return;
    const int team = runtime_team();
    // The calling thread already has its stack, hence the 1. With 8650752 bytes a thread, a room
    // of 30000000 holds 3 more, so a team of 8 drops to 4.
    const double fit = 1 + std::floor(std::max(room, 0.0) / thread_stack_bytes());
    if (fit < team) {
        set_runtime_team(static_cast<int>(fit));
        plan.limit = "the address space left (ulimit -v) holds no more thread stacks";
    }
}

}  // namespace

int available_processors()
{
    static const int processors = [] {
#ifdef _OPENMP
        int n = std::max(1, omp_get_num_procs());
#else
        int n = 1;
#endif
        const int quota = quota_processors();
        return quota > 0 ? std::min(n, quota) : n;
    }();
    return processors;
}

int default_team(int processors) { return std::max(1, processors / 2); }

void enter_forked_child()
{
    forked_child = true;
    set_runtime_team(1);
}
bool in_forked_child() { return forked_child; }

team_plan begin_team(int wanted)
{
    team_plan plan;
    plan.previous = runtime_team();
    const int processors = available_processors();
    plan.wanted = wanted > 0 ? wanted : default_team(processors);
    if (decided.asked != plan.wanted || decided.recheck) {
        decided.asked = plan.wanted;
        decided.team = plan.wanted;
        decided.recheck = false;
        decided.limit.clear();
        if (decided.team > processors) {
            decided.team = processors;
            decided.limit = "the process may run on " + std::to_string(processors) +
                            (processors == 1 ? " processor" : " processors");
        }
        const long room = decided.team > 1 ? thread_room() : -1;
        decided.recheck = room >= 0 && room < 2 * static_cast<long>(decided.team) + 16;
        if (room >= 0 && decided.team > 1 + room) {
            decided.team = static_cast<int>(1 + room);
            decided.limit = "the process may not start more threads (ulimit -u)";
        }
    }
    plan.limit = decided.limit;
    set_runtime_team(forked_child ? 1 : decided.team);
    fit_to_room(plan, address_space_left());
    return plan;
}

void end_team(int previous) { set_runtime_team(forked_child ? 1 : previous); }

int current_team() { return runtime_team(); }

team_scope::team_scope(int wanted) : plan_(begin_team(wanted)) { current = this; }

team_scope::~team_scope()
{
    end_team(plan_.previous);
    current = nullptr;
}

bool fit_team_to_room(double room)
{
    // Written so that NaN also fails. Infinite room passes and leaves the team as it is.
    if (!(room >= 0)) return false;
    if (current) fit_to_room(current->plan_, room);
    return true;
}

}  // namespace quorvelnet
