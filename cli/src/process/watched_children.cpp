#include "process/watched_children.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "fork_guard.hpp"
#include "process/child_helper.hpp"

namespace corv {
namespace {

struct Children {
  std::mutex mutex;
  std::vector<pid_t> pids;
  bool closed = false;  // the end has begun
};

// At namespace scope, set up as the module loads: a fork can catch no first use half done. A
// forked child's children are not these. A fork also waits while a start holds the lock, so no
// forked process keeps a copy of a pipe's end meant for a child.
Children g_children;
const bool g_children_guarded = (guard_across_fork(g_children.mutex,
                                                   [] {
                                                     g_children.pids.clear();
                                                     g_children.closed = false;
                                                   }),
                                 true);

Children& children() { return g_children; }

// True once the child has ended; it stays unreaped for its waiter. __WALL: a helper sends no
// SIGCHLD.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0) {
    return true;  // no longer our child at all
  }
  return info.si_pid == pid;
}

}  // namespace

bool start_registered(const std::function<pid_t()>& start) {
  Children& all = children();
  std::lock_guard lock(all.mutex);
  if (all.closed) return false;
  const pid_t pid = start();
  if (pid > 0) all.pids.push_back(pid);
  return true;
}

void unregister_child(pid_t pid) {
  Children& all = children();
  std::lock_guard lock(all.mutex);
  std::erase(all.pids, pid);
}

void end_registered_children(std::chrono::milliseconds grace) {
  Children& all = children();
  // Held throughout: no waiter reaps a child (so frees its id) while it is being signalled.
  std::lock_guard lock(all.mutex);
  all.closed = true;
  for (pid_t pid : all.pids) ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const bool all_ended = std::all_of(all.pids.begin(), all.pids.end(), has_ended);
    if (all_ended || std::chrono::steady_clock::now() >= deadline) break;
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  for (pid_t pid : all.pids) {
    if (!has_ended(pid)) ::kill(pid, kKillProgramSignal);
  }
}

}  // namespace corv
