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
  std::vector<Helper*> helpers;
  bool closed = false;  // the end has begun
};

// At namespace scope, set up as the module loads: a fork can catch no first use half done. A
// forked child's children are not these. A fork also waits while a start holds the lock, so no
// forked process keeps a copy of a pipe's end meant for a child.
Children g_children;
const bool g_children_guarded = (guard_across_fork(g_children.mutex,
                                                   [] {
                                                     g_children.helpers.clear();
                                                     g_children.closed = false;
                                                   }),
                                 true);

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

bool start_registered(const std::function<Helper*()>& start) {
  Children& all = g_children;
  std::lock_guard lock(all.mutex);
  if (all.closed) return false;
  if (Helper* helper = start()) all.helpers.push_back(helper);
  return true;
}

void unregister_child(const Helper* helper) {
  Children& all = g_children;
  std::lock_guard lock(all.mutex);
  std::erase(all.helpers, helper);
}

void end_registered_children(std::chrono::milliseconds grace) {
  Children& all = g_children;
  // Held throughout: no waiter reaps a helper (so frees its id) while it is being asked.
  std::lock_guard lock(all.mutex);
  all.closed = true;
  for (Helper* helper : all.helpers) helper->ask(Helper::Ask::end);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  const auto ended = [](const Helper* helper) { return has_ended(helper->pid()); };
  for (;;) {
    const bool all_ended = std::all_of(all.helpers.begin(), all.helpers.end(), ended);
    if (all_ended || std::chrono::steady_clock::now() >= deadline) break;
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  for (Helper* helper : all.helpers) {
    if (!ended(helper)) helper->ask(Helper::Ask::kill);
  }
}

}  // namespace corv
