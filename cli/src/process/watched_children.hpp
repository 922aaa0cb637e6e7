#pragma once
// The children the signal watcher ends before the process exits: without it a SIGTERM to `cv`
// leaves every running `ssh` or `kubectl` behind as an orphan whose output nobody reads.

#include <sys/types.h>

#include <chrono>

namespace corv {

// A child is registered from its start until just before it is reaped; while registered its id
// cannot name another process.
void register_child(pid_t pid);
void unregister_child(pid_t pid);

// Sends SIGTERM to every registered child, gives them `grace` to end, then sends SIGKILL to the
// rest. Reaps nothing: their waiters (or the end of the process) do that.
void end_registered_children(std::chrono::milliseconds grace);

}  // namespace corv
