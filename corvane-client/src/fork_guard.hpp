#pragma once
// The one home of the short process-wide locks, the client's and the command line's, that a
// host's fork must not find held. In a forked child only the forking thread lives on: a lock that
// another thread held would stay taken for good, and a lock made anew might guard half-written
// data. So one set of fork handlers, registered with the first guard or hook, makes a fork wait for
// each guarded lock and take it, in the order the locks were guarded; the parent and the child let
// them go in the reverse order once the fork is done, the child running each lock's `in_child`
// just before letting it go. More guards than the fixed table holds abort the process.
//
// Two kinds of lock are not here:
// - The runs' lock (cli's process/signals.cpp) is the outermost hook's: its prepare first holds
//   SIGINT, SIGTERM and SIGHUP off on the forking thread, then takes the lock, so that the child
//   forgets its parent's runs and watcher before a signal can reach it.
// - The output writers' locks (cli's util/output.cpp): a writer may hold its lock across a
//   blocking write(2), which a fork would wait for. The runs' child hook makes them anew.
//
// The order a fork relies on, which the registry's own handlers keep: the outermost hook's
// prepare runs first, then the guarded locks are taken; after the fork they are let go first
// (in the child after each one's `in_child`), then the outermost hook's parent or child part runs
// (in the child it makes the writers' locks anew and lets the runs' lock go). Hence:
// - Code that holds a guarded lock never takes the runs' lock. A fork takes the guarded locks
//   while it holds the runs' lock, and other code that holds it could too; today that code takes
//   no lock of ours (it holds or lets go the placeholders, sets dispositions, starts the watcher,
//   and waits for the watcher's answer, which the watcher gives holding no lock).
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

// What a fork does around all the guarded locks, as pthread_atfork's three handlers.
struct ForkHooks {
  void (*prepare)();
  void (*parent)();
  void (*child)();
};

// Makes `hooks` (which live as long as the process) the one outermost hook. A second aborts.
void guard_outermost_across_fork(const ForkHooks& hooks);

}  // namespace corv
