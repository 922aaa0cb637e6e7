#include "terminal/line_input.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "terminal/job_control.hpp"
#include "terminal/launcher_watch.hpp"
#include "terminal/signal_keys.hpp"
#include "terminal/terminal_mode.hpp"
#include "util/runtime.hpp"

namespace corv {

namespace {

// On a terminal that is not cv's controlling one the keys that raise signals would signal the
// process group in its foreground, another session's, and leave cv reading keys typed for a
// shell. For the wait, ISIG goes off and the interrupt key ends the line at once (as VEOL), so
// that the read sees it; the terminal stays in its line mode otherwise. The mode is kept in the
// slot meanwhile, so that the signal end puts it back too. The wait lasts only while the process
// that started cv is there (see launcher_watch.hpp). Elsewhere (the controlling terminal, a pipe,
// a file) nothing changes.
class LineWait {
 public:
  LineWait() : launcher_(STDIN_FILENO) {
    if (!launcher_.watched() || launcher_.gone()) return;
    struct termios mode;
    if (::tcgetattr(STDIN_FILENO, &mode) != 0 || !save_terminal_mode(STDIN_FILENO, {})) return;
    saved_ = true;
    interrupt_ = take_signal_keys(mode).interrupt;
    if (interrupt_) mode.c_cc[VEOL] = *interrupt_;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) interrupt_.reset();
  }
  // The mode as it was; no cursor shown: the wait never hid it.
  ~LineWait() {
    if (saved_) restore_saved_terminal_mode();
  }
  LineWait(const LineWait&) = delete;
  LineWait& operator=(const LineWait&) = delete;

  // Until there is input to read (or a read to fail); false once the launcher has gone.
  bool wait_for_input() const {
    if (!launcher_.watched()) return true;
    for (;;) {
      struct pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {launcher_.fd(), POLLIN, 0}};
      const int ready = ::poll(watched, 2, launcher_.poll_timeout());
      if (watched[1].revents != 0 || launcher_.gone()) return false;
      if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    }
  }

  bool is_interrupt(char c) const {
    return interrupt_ && static_cast<unsigned char>(c) == *interrupt_;
  }

 private:
  LauncherWatch launcher_;
  bool saved_ = false;
  std::optional<unsigned char> interrupt_;
};

LineRead read_line_now() {
  const LineWait wait;
  for (;;) {
    if (!wait.wait_for_input()) {
      // The launcher has gone: the run ends as interrupted, nothing read. Where SIGINT is
      // ignored, the input has ended for cv.
      end_as_the_terminal_would(SIGINT);
      return LineRead::ended;
    }
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LineRead::ended;
    // Returns only where SIGINT is ignored: the key is dropped then.
    if (wait.is_interrupt(c)) end_as_the_terminal_would(SIGINT);
    if (c == '\n') return LineRead::line;
  }
}

}  // namespace

asio::awaitable<LineRead> read_stdin_line() { co_return co_await run_blocking(read_line_now); }

}  // namespace corv
