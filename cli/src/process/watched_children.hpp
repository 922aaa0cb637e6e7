#pragma once
// The children the signal watcher ends before the process exits: without it a SIGTERM to `cv`
// leaves every running `ssh` or `kubectl` behind as an orphan whose output nobody reads. Each is
// the helper of one program (process/child_helper.hpp).

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace corv {

class Helper;

// Starts a child and registers it in one step, under the registry's lock: the end finds every
// child started before it, and once it has begun nothing starts. `start` gives the child's helper,
// or nullptr when it started none; it may not fork (a fork waits for this very lock). False when
// the end had begun and `start` was not called. A helper stays its caller's: it must be
// unregistered before it is reaped and let go.
bool start_registered(const std::function<Helper*()>& start);

// Just before the helper is reaped: while registered its id cannot name another process.
void unregister_child(const Helper* helper);

// Closes the registry, asks every registered helper to pass SIGTERM to its program, gives them
// `grace` to end, then has the programs of the rest killed. Reaps nothing: their waiters (or the
// end of the process) do that.
void end_registered_children(std::chrono::milliseconds grace);

}  // namespace corv
