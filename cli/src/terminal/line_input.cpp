#include "terminal/line_input.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "terminal/job_control.hpp"
#include "terminal/terminal_mode.hpp"
#include "util/runtime.hpp"

namespace corv {

namespace {

// On a terminal that is not cv's controlling one the keys that raise signals would signal the
// process group in its foreground, another session's, and leave cv reading keys typed for a
// shell. For the wait, ISIG goes off and the interrupt key ends the line at once (as VEOL), so
// that the read sees it; the terminal stays in its line mode otherwise. The mode is kept in the
// slot meanwhile, so that the signal end puts it back too. Elsewhere (the controlling terminal, a
// pipe, a file) nothing changes.
class InterruptAsByte {
 public:
  InterruptAsByte() {
    if (!terminal_without_job_control(STDIN_FILENO)) return;
    struct termios mode;
    if (::tcgetattr(STDIN_FILENO, &mode) != 0 || !save_terminal_mode(STDIN_FILENO, false)) return;
    saved_ = true;
    key_ = interrupt_key(mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    if (key_) mode.c_cc[VEOL] = *key_;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) key_.reset();
  }
  // The mode as it was; no cursor shown: the wait never hid it.
  ~InterruptAsByte() {
    if (saved_) release_saved_terminal_mode();
  }
  InterruptAsByte(const InterruptAsByte&) = delete;
  InterruptAsByte& operator=(const InterruptAsByte&) = delete;

  bool is_interrupt(char c) const { return key_ && static_cast<unsigned char>(c) == *key_; }

 private:
  bool saved_ = false;
  std::optional<unsigned char> key_;
};

LineRead read_line_now() {
  const InterruptAsByte interrupt;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LineRead::ended;
    // Returns only where SIGINT is ignored: the key is dropped then.
    if (interrupt.is_interrupt(c)) interrupt_as_the_terminal_would();
    if (c == '\n') return LineRead::line;
  }
}

}  // namespace

asio::awaitable<LineRead> read_stdin_line() { co_return co_await run_blocking(read_line_now); }

}  // namespace corv
