#include "terminal/launcher_watch.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "fork_guard.hpp"
#include "terminal/job_control.hpp"
#include "util/runtime.hpp"

namespace corv {
namespace {

// More than any chain of wrappers: a loop in what /proc shows cannot keep the walk going.
constexpr int kMostAncestors = 64;

struct Note {
  std::mutex lock;
  int runs = 0;  // the runs that noted, still going
  pid_t launcher = 0;
};

// Set up as the module loads, as the terminal mode's slot is. A forked child has no run going.
Note g_note;
const bool g_note_guarded = (guard_across_fork(g_note.lock, [] { g_note.runs = 0; }), true);

std::optional<pid_t> noted_launcher() {
  std::lock_guard guard(g_note.lock);
  if (g_note.runs == 0) return std::nullopt;
  return g_note.launcher;
}

}  // namespace

pid_t nearest_ancestor_outside_session() {
  const pid_t session = ::getsid(0);
  pid_t ancestor = ::getppid();
  for (int i = 0; i < kMostAncestors; ++i) {
    const auto place = read_process_place(ancestor);
    if (!place || place->session != session || place->parent <= 0) break;
    ancestor = place->parent;
  }
  return ancestor;
}

LauncherNote::LauncherNote() {
  if (!terminal_without_job_control(STDIN_FILENO)) return;
  const pid_t launcher = nearest_ancestor_outside_session();
  std::lock_guard guard(g_note.lock);
  if (g_note.runs++ == 0) g_note.launcher = launcher;
  noted_ = true;
}

LauncherNote::~LauncherNote() {
  if (!noted_) return;
  std::lock_guard guard(g_note.lock);
  if (g_note.runs > 0) --g_note.runs;
}

LauncherWatch::LauncherWatch(int fd) {
  if (!terminal_without_job_control(fd)) return;
  watched_ = true;
  if (const auto noted = noted_launcher()) {
    launcher_ = *noted;
  } else {
    // Not noted: the parent as the run began stands for the launcher once it has gone.
    const pid_t parent = current_runtime().parent_at_start();
    launcher_ = ::getppid() == parent ? nearest_ancestor_outside_session() : parent;
  }
  if (gone()) return;
  // Above 2 like every descriptor a run makes: the run holds any closed standard one.
  pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, launcher_, 0)));
  // Still the launcher once opened: the number was not taken by another process meanwhile.
  if (gone()) pidfd_.reset();
}

bool LauncherWatch::gone() const {
  return watched_ && nearest_ancestor_outside_session() != launcher_;
}

}  // namespace corv
