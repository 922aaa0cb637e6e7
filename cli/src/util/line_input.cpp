/*
 * Waits for one line of standard input by handing a blocking byte-by-byte read to run_blocking.
 */
#include "util/line_input.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/runtime.hpp"

namespace corv {

namespace {

// Reads one byte at a time so nothing past the newline is taken from the descriptor; the line's
// bytes are discarded.
LineRead read_line_now() {
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input or a read error both give ended, even in the middle of a line.
    if (n <= 0) return LineRead::ended;
    if (c == '\n') return LineRead::line;
  }
}

}  // namespace

asio::awaitable<LineRead> read_stdin_line() { co_return co_await run_blocking(read_line_now); }

}  // namespace corv
