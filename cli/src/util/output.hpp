#pragma once
// Process-wide writers for standard output and standard error. Each call is one logical write:
// the whole text goes out through write(2) under the stream's lock, so a spinner frame never lands
// inside another line, and the end of the process, which takes both locks before it puts the
// terminal back, finds no write half done. Nothing is buffered, so there is nothing to flush
// before the process ends.

#include <fmt/core.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace corv {

enum class Stream { out, err };

// Writes all of `text`, waiting while a non-blocking descriptor is full; returns false with
// errno set when the stream refused it (closed pipe, full disk). A refusal on standard output
// other than a closed pipe is charged to the run whose thread wrote (see `LostOutput`).
bool write_stream(Stream stream, std::string_view text);

inline bool write_out(std::string_view text) { return write_stream(Stream::out, text); }
inline bool write_err(std::string_view text) { return write_stream(Stream::err, text); }

// fmt-formatted writes; the format string is checked at compile time.
template <class... Args>
bool print_out(fmt::format_string<Args...> format, Args&&... args) {
  return write_out(fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
bool print_err(fmt::format_string<Args...> format, Args&&... args) {
  return write_err(fmt::format(format, std::forward<Args>(args)...));
}

// Holds both writers' locks while it lives: nothing is written while the process is replaced.
class HeldWriters {
 public:
  HeldWriters();
  ~HeldWriters();
  HeldWriters(const HeldWriters&) = delete;
  HeldWriters& operator=(const HeldWriters&) = delete;
};

// The descriptor a stream writes to; lock-free, for the signal path.
int stream_fd(Stream stream);

// True while the last line written to (or being written to) `stream` holds text: a prompt, a
// spinner, or a write that a signal cut. Lock-free, for the signal path.
bool line_open(Stream stream);
// The stream whose write last showed text or ended a line: which of the two holds the cursor's
// line when both are one terminal.
Stream last_written_stream();

// Whether a stream's last line is open after `text`: only text other than control sequences
// after the text's last line end opens it (a cursor or colour sequence does not); a text without
// a line end leaves the line as `open_before` had it, unless it shows text.
bool line_open_after(std::string_view text, bool open_before);

// The streams whose open line gets a line end as cv ends, so that what follows (the shell's
// prompt, the entry's error) starts on a line of its own: only a terminal's, and when both
// streams are one terminal only the stream written last. The caller says which streams are
// terminals and writes the line ends. Lock-free reads only: the signal path decides with it too.
struct LineEnds {
  bool out = false;
  bool err = false;
};
LineEnds open_lines_to_end(bool out_terminal, bool err_terminal, bool one_terminal);

// Where cv may write its end codes (a line end, the cursor shown, colours reset) as it ends: the
// device of each stream's terminal, never a file or a pipe, nor a terminal in the background; and
// which open lines get a line end there. The signal end and the normal end decide with it alike.
// Async-signal-safe.
struct EndCodeTargets {
  std::optional<dev_t> out;
  std::optional<dev_t> err;
  bool one_terminal = false;  // both streams write to one terminal
  LineEnds ends;
};
EndCodeTargets end_code_targets();

// Ends, through the writers, the lines that a run left open on a terminal.
void end_open_lines();

// Standard output's lost writes of one run (a pipe closed by its reader is not one), and the
// system's error of the latest. Several runs may overlap, each on threads of its own: a lost
// write is charged to the run whose thread wrote, never to one that merely ran meanwhile.
struct WriteFailures {
  std::uint64_t count = 0;
  int error = 0;
};
class LostOutput {
 public:
  void charge(int error);
  WriteFailures failures() const;

 private:
  std::atomic<std::uint64_t> count_{0};
  std::atomic<int> error_{0};
};

// Charges this thread's lost writes to `lost` from now on (none: to nobody); returns the one
// they were charged to before.
LostOutput* charge_lost_output_to(LostOutput* lost);

// The width of the terminal the stream writes to; none when it is no terminal or tells none.
std::optional<std::size_t> terminal_columns(Stream stream);

// For the end of the process: takes both writers' locks for good, so that no thread draws on
// the terminal once it has been put back. A writer stuck on a full stream is waited for at most
// `patience`, then the end goes on without its lock.
void stop_writers(std::chrono::milliseconds patience);

// In a forked child only the forking thread lives on: a lock another thread held is made anew.
void reset_writers_after_fork();

// Tests capture what the program writes by pointing a stream at another descriptor.
// Returns the previous descriptor.
int redirect_stream(Stream stream, int fd);

}  // namespace corv
