// The team every parallel region of a call may use, decided in one place.
//
// The OpenMP runtime ends the process when it cannot start a thread
// (libgomp prints "Thread creation failed" and exits), so a team must fit
// what the process may still start before a region asks for it:
//
// - no more threads than RLIMIT_NPROC leaves, counting the threads that
//   the user's processes already run (the limit is the user's, not the
//   process's; the kernel does not apply it to root);
// - no more than the address space left (RLIMIT_AS less what the process
//   maps) holds stacks for, after the bytes a call has sized for its data;
// - no more than the processors the process may run on;
// - one thread in a forked process: the child has none of the parent's
//   pool, and a region that waits for them waits forever
//   (parallel::mclapply).
//
// Within those, a call gets the team its host asks for (the user's
// setting), or default_team() of the processors.  The count of the user's
// threads reads /proc/<pid>/status of every process, about 2 ms for a user
// who is not root: it is made when the team asked for changes, and again
// at every call only where the room it leaves is within twice the team
// and 16 threads (a tight ulimit -u, where threads that the runtime or
// other code starts later could take the room).  Each counted thread is
// taken as new, so a team may come out smaller than it could be, never
// larger.  A call's regions take their size from the
// runtime's team setting (omp_get_max_threads()), which team_scope sets for
// the call and restores after it.
#ifndef QUORVELNET_THREAD_TEAM_H
#define QUORVELNET_THREAD_TEAM_H

#include <stdexcept>
#include <string>

namespace quorvelnet {

// A team asked for that cannot be used (a user's setting that is not a
// number of threads).
class setting_error : public std::invalid_argument {
public:
    explicit setting_error(const std::string &what) : std::invalid_argument(what) {}
};

// The address space one more thread maps: its stack (OMP_STACKSIZE, else
// the threads' default) and a margin for its guard page and local storage.
double thread_stack_bytes();

// The processors the process may run on: the CPUs of its affinity mask,
// fewer where its control group's CPU quota (cgroup v2 cpu.max) gives it
// fewer whole processors' time; at least 1.  Read at the first call.
int available_processors();

// The team a call gets when its host asks for none: half the processors,
// rounded down, at least 1 (two sessions at the default fit the machine).  A parallel region waits for its slowest thread, so a team
// of every processor is held up by any other busy process: the thread that
// shares a core with it gets a time slice in turn, at every region, while
// the rest of the team spins (bench/README.md, "The default team").
int default_team(int processors);

// Called in the child of a fork (pthread_atfork): every later team is one
// thread.
void enter_forked_child();
bool in_forked_child();

// A call's team: the runtime's setting on entry (previous), the team asked
// for (wanted), and as above (the runtime's setting while the call runs);
// limit says why the team is smaller than wanted ("" when it is not).
struct team_plan {
    int previous = 1;
    int wanted = 1;
    std::string limit;
};

// Sets the runtime's team for the calling thread's regions from now on,
// with nothing reserved, and returns the plan; end_team(plan.previous)
// restores the setting.  `wanted` is the team asked for, 0 for the
// default.  For callers whose regions are not the engine's (the estimate
// of the package that imports it).
team_plan begin_team(int wanted);
void end_team(int previous);
int current_team();

// begin_team() for the scope of one engine call, and the plan that
// require_memory() lowers where the bytes the call sizes leave too little
// address space for the stacks.  One scope at a time, on the thread that
// calls into the engine.
class team_scope {
public:
    explicit team_scope(int wanted);
    ~team_scope();
    team_scope(const team_scope &) = delete;
    team_scope &operator=(const team_scope &) = delete;
    const team_plan &plan() const { return plan_; }

private:
    friend bool fit_team_to_room(double room);
    team_plan plan_;
};

// Lowers the current scope's team, if there is one, so that the stacks of
// its threads fit in `room` bytes of address space; returns false where
// not even one thread's work fits (room < 0).
bool fit_team_to_room(double room);

}  // namespace quorvelnet

#endif
