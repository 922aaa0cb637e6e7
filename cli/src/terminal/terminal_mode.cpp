#include "terminal/terminal_mode.hpp"

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "fork_guard.hpp"
#include "process/signals.hpp"
#include "terminal/held_signal.hpp"
#include "terminal/job_control.hpp"
#include "util/output.hpp"

namespace corv {
namespace {

struct Slot {
  std::mutex lock;
  bool held = false;
  int fd = -1;
  struct termios mode {};
  // The latest holder's: kept once the slot is emptied, for the end to write (see below).
  std::string_view undo;
};

// At namespace scope, set up as the module loads: a fork can catch no first use half done. A
// forked child holds no prompt's mode.
Slot g_slot;
const bool g_slot_guarded = (guard_across_fork(g_slot.lock, [] { g_slot.held = false; }), true);

// The saved mode and its terminal.
struct SavedMode {
  int fd;
  struct termios mode;
  std::string_view undo;
};

// The saved mode, if the slot holds one; the slot stays as it is.
std::optional<SavedMode> peek_saved_mode() {
  Slot& s = g_slot;
  std::lock_guard guard(s.lock);
  if (!s.held) return std::nullopt;
  return SavedMode{s.fd, s.mode, s.undo};
}

// The saved mode, if the slot holds one, which empties the slot and unregisters the signal
// watcher's restore: whoever takes it puts it back.
std::optional<SavedMode> take_saved_mode() {
  Slot& s = g_slot;
  std::lock_guard guard(s.lock);
  if (!s.held) return std::nullopt;
  s.held = false;
  set_terminal_mode_restorer(nullptr);
  return SavedMode{s.fd, s.mode, s.undo};
}

// The mode, then the holder's undo codes, unless a job-control shell has the terminal now: it was
// put back as the process stopped, and the shell has its own since.
void put_back(const std::optional<SavedMode>& saved) {
  if (saved && set_mode_in_foreground(saved->fd, saved->mode) && !saved->undo.empty()) {
    write_err(saved->undo);
  }
}

// The watcher's restore: the mode only, as the watcher writes to the terminal itself; and the undo
// codes for it to write. Those of a holder that emptied the slot meanwhile too: its own write may
// be caught behind the writers' locks, which the end holds.
std::string_view restore_mode_at_exit() {
  const std::optional<SavedMode> saved = take_saved_mode();
  if (saved) set_mode_in_foreground(saved->fd, saved->mode);
  Slot& s = g_slot;
  std::lock_guard guard(s.lock);
  return s.undo;
}

}  // namespace

bool set_mode_in_foreground(int fd, const struct termios& mode, int when) {
  // SIGTTOU held off for the call: a job sent to the background between the look and the call is
  // not stopped by it.
  return with_signal_held(
      SIGTTOU, [&] { return !in_terminal_background(fd) && ::tcsetattr(fd, when, &mode) == 0; });
}

bool save_terminal_mode(int fd, std::string_view undo) {
  Slot& s = g_slot;
  std::lock_guard guard(s.lock);
  struct termios mode;
  if (::tcgetattr(fd, &mode) != 0) return false;
  s.held = true;
  s.fd = fd;
  s.mode = mode;
  s.undo = undo;
  set_terminal_mode_restorer(&restore_mode_at_exit);
  return true;
}

void restore_saved_terminal_mode() { put_back(take_saved_mode()); }

void apply_saved_terminal_mode() { put_back(peek_saved_mode()); }

}  // namespace corv
