#pragma once
// The one home of the short process-wide locks, the client's and the command line's, that a
// host's fork must not find held. In a forked child only the forking thread lives on: a lock that
// another thread held would stay taken for good, and a lock made anew might guard half-written
// data. So one set of fork handlers, registered with the first guard, makes a fork wait for each
// guarded lock and take it, in the order the locks were guarded; the parent and the child let
// them go in the reverse order once the fork is done, the child running each lock's `in_child`
// just before letting it go. More guards than the fixed table holds abort the process.
//
// Two kinds of lock are not here:
// - The runs' lock (cli's process/signals.cpp) has a handler of its own, which first holds SIGINT,
//   SIGTERM and SIGHUP off on the forking thread, then takes the lock: the child must forget its
//   parent's runs, pipe and watcher before a signal can reach it.
// - The output writers' locks (cli's util/output.cpp): a writer may hold its lock across a
//   blocking write(2), which a fork would wait for. The runs' child handler makes them anew.
//
// The order a fork relies on. glibc runs the prepare handlers in the reverse order of their
// registration, the parent's and the child's in the order of registration. signals.cpp guards
// its temporary files before it registers the runs' handler, so this registry's handlers are
// registered first: a fork takes the runs' lock, then the guarded locks; after it, the guarded
// locks are let go first, then the runs' lock (in the child, after the writers' locks are made
// anew). Hence:
// - Code that holds a guarded lock never takes the runs' lock. A fork takes the guarded locks
//   while it holds the runs' lock, and other code that holds it could too; today that code takes
//   no lock of ours (it checks or makes the pipe, holds or lets go the placeholders, sets
//   dispositions, starts the watcher, and waits for the watcher's answer, which the watcher gives
//   holding no lock).
// - A guarded lock is taken while another is held only when it was guarded after that one. The
//   one such nesting: the libcurl load lock holds the libcurl call lock for curl_global_init, and
//   curl_library.cpp guards the two in that order.
// - `in_child` takes no guarded lock: the forking thread holds them all.

#include <mutex>

namespace corv {

// Guards `lock` (which lives as long as the process) from now on. `in_child`, if given, runs in
// a forked child while the lock is still held, to forget what belongs to the parent. Not for a
// lock that may be held across a blocking call: a fork would wait for that call.
void guard_across_fork(std::mutex& lock, void (*in_child)() = nullptr);

}  // namespace corv
