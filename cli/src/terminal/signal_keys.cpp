#include "terminal/signal_keys.hpp"

#include <signal.h>
#include <unistd.h>

#include "process/signals.hpp"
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

enum class Effect { none, handled, ends };

// What the signal does to cv now: nothing (ignored), runs a handler of the host's (the question
// goes on, as it would with the terminal's ISIG on), or ends the process (its default action, or
// the run's handler).
Effect effect_of(int number) {
  struct sigaction current {};
  if (::sigaction(number, nullptr, &current) != 0) return Effect::ends;
  if (current.sa_handler == SIG_IGN) return Effect::none;
  if (current.sa_handler == SIG_DFL || run_takes_signal(number)) return Effect::ends;
  return Effect::handled;
}

}  // namespace

SignalKeys take_signal_keys(struct termios& mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  return {key_of(mode, VINTR), key_of(mode, VQUIT), key_of(mode, VSUSP)};
}

bool end_as_the_terminal_would(int number) {
  const Effect effect = effect_of(number);
  if (effect == Effect::none) return false;
  const bool job_control = !terminal_without_job_control(STDIN_FILENO);
  const pid_t target = job_control ? 0 : ::getpid();
  if (effect == Effect::handled) {
    ::kill(target, number);
    return true;
  }
  // As the end would have it: the line ended, then the mode and cursor back.
  end_open_lines();
  restore_saved_terminal_mode();
  // SIGINT reaches the run's handler, which hands it to the watcher; SIGQUIT keeps its default.
  ::kill(target, number);
  // Never to read again, whatever else cuts the wait short.
  for (;;) ::pause();
}

}  // namespace corv
