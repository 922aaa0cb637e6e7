#include "terminal/signal_keys.hpp"

#include <signal.h>
#include <unistd.h>

#include "terminal/job_control.hpp"
#include "terminal/terminal_mode.hpp"
#include "util/output.hpp"

namespace corv {
namespace {

std::optional<unsigned char> key_of(const struct termios& mode, int index) {
  const cc_t key = mode.c_cc[index];
  if (key == _POSIX_VDISABLE) return std::nullopt;
  return static_cast<unsigned char>(key);
}

bool ignored(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

SignalKeys take_signal_keys(struct termios& mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  return {key_of(mode, VINTR), key_of(mode, VQUIT), key_of(mode, VSUSP)};
}

void end_as_the_terminal_would(int number) {
  if (ignored(number)) return;
  const bool job_control = !terminal_without_job_control(STDIN_FILENO);
  // As the end would have it: the line ended, then the mode and cursor back.
  end_open_lines();
  restore_saved_terminal_mode();
  // SIGINT reaches the run's handler, which hands it to the watcher; SIGQUIT keeps its default.
  ::kill(job_control ? 0 : ::getpid(), number);
  // Never to read again, whatever else cuts the wait short.
  for (;;) ::pause();
}

}  // namespace corv
