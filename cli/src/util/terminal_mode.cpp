/*
 * Keeps one mutex-guarded slot holding the fd and mode saved by save_terminal_mode. Saving
 * registers restore_saved_terminal_mode with the signal watcher, and emptying the slot unregisters
 * it. Restore empties the slot then applies the mode; apply only applies it.
 */
#include "util/terminal_mode.hpp"

#include <termios.h>
#include <unistd.h>

#include <mutex>

#include "util/output.hpp"
#include "util/signals.hpp"

namespace corv {
namespace {

struct Slot {
  std::mutex lock;
  bool held = false;
  int fd = -1;
  struct termios mode {};
};

Slot& slot() {
  static Slot s;
  return s;
}

void put_back(const Slot& s) {
  ::tcsetattr(s.fd, TCSANOW, &s.mode);
  write_err("\x1b[?25h");
}

}  // namespace

bool save_terminal_mode(int fd) {
  Slot& s = slot();
  std::lock_guard guard(s.lock);
  struct termios mode;
  if (::tcgetattr(fd, &mode) != 0) return false;
  s.held = true;
  s.fd = fd;
  s.mode = mode;
  set_terminal_mode_restorer(&restore_saved_terminal_mode);
  return true;
}

void restore_saved_terminal_mode() {
  Slot& s = slot();
  std::lock_guard guard(s.lock);
  if (!s.held) return;
  // Cleared before put_back, so a second restore does nothing.
  s.held = false;
  set_terminal_mode_restorer(nullptr);
  put_back(s);
}

void apply_saved_terminal_mode() {
  Slot& s = slot();
  std::lock_guard guard(s.lock);
  if (s.held) put_back(s);
}

}  // namespace corv
