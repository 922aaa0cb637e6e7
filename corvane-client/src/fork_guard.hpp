#pragma once
// Short process-wide locks that a host's fork must not find held. In a forked child only the
// forking thread lives on: a lock that another thread held would stay taken for good, and a lock
// made anew might guard half-written data. So a fork waits for each guarded lock and takes it,
// and the parent and the child release it once the fork is done.

#include <mutex>

namespace corv {

// Guards `lock` (which lives as long as the process) from now on. `in_child`, if given, runs in
// a forked child while the lock is still held, to forget what belongs to the parent. Not for a
// lock that may be held across a blocking call: a fork would wait for that call.
void guard_across_fork(std::mutex& lock, void (*in_child)() = nullptr);

}  // namespace corv
