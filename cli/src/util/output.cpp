#include "util/output.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "util/terminal_background.hpp"

namespace corv {
namespace {

struct Writer {
  std::timed_mutex lock;
  std::atomic<int> fd;
  // Read lock-free by the signal path, which must never wait for the lock.
  std::atomic<bool> line_open{false};
};

Writer& writer(Stream stream) {
  static Writer out{{}, STDOUT_FILENO};
  static Writer err{{}, STDERR_FILENO};
  return stream == Stream::out ? out : err;
}

std::atomic<Stream> g_last_written{Stream::out};

// The run this thread writes for.
thread_local LostOutput* t_lost = nullptr;

// Lost output, unless the reader closed its pipe: that ends a listing quietly, as `head` expects.
void note_failure(Stream stream, int error) {
  if (stream != Stream::out || error == EPIPE || t_lost == nullptr) return;
  t_lost->charge(error);
}

// Past an escape sequence that starts at `at`: CSI and the short forms end at their final byte,
// OSC and the other strings at BEL or ST. A sequence cut short ends before the first byte it
// cannot hold, so that a line end in it still counts.
size_t past_escape(std::string_view text, size_t at) {
  const auto is = [&](size_t k, char c) { return k < text.size() && text[k] == c; };
  const auto within = [&](size_t k, unsigned char low, unsigned char high) {
    return k < text.size() && static_cast<unsigned char>(text[k]) >= low &&
           static_cast<unsigned char>(text[k]) <= high;
  };
  size_t i = at + 1;
  if (is(i, '[')) {
    for (++i; within(i, 0x20, 0x3f); ++i) {
    }
    return within(i, 0x40, 0x7e) ? i + 1 : i;
  }
  if (i < text.size() && std::string_view("]PX^_").find(text[i]) != std::string_view::npos) {
    i = text.find_first_of("\a\n\x1b", i + 1);
    if (i == std::string_view::npos) return text.size();
    if (text[i] == '\a') return i + 1;
    return is(i, '\x1b') && is(i + 1, '\\') ? i + 2 : i;
  }
  for (; within(i, 0x20, 0x2f); ++i) {
  }
  return within(i, 0x30, 0x7e) ? i + 1 : i;
}

// What a text does to its stream's last line.
struct LineEffect {
  bool shows_text = false;  // anywhere
  bool ends_line = false;
  bool open_at_end = false;  // text after its last line end
};

// Where the first byte that shows on screen lies from `from` on, which must start a byte of text
// or a sequence; npos when none does.
size_t first_shown(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      i = past_escape(text, i);
    } else if ((c >= 0x20 && c != 0x7f) || c == '\t') {
      return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// No sequence holds a line end (one cut short ends before it), so every '\n' ends a line and the
// bytes after the last start afresh: only the text up to its first shown byte and the bytes after
// its last line end need a look, not the whole of a long document.
LineEffect line_effect(std::string_view text) {
  if (text.empty()) return {};
  const size_t first = first_shown(text, 0);
  const auto* last_end = static_cast<const char*>(::memrchr(text.data(), '\n', text.size()));
  LineEffect effect;
  effect.shows_text = first != std::string_view::npos;
  effect.ends_line = last_end != nullptr;
  if (!effect.ends_line || !effect.shows_text) {
    effect.open_at_end = effect.shows_text;
    return effect;
  }
  const auto after = static_cast<size_t>(last_end - text.data()) + 1;
  effect.open_at_end = first >= after || first_shown(text, after) != std::string_view::npos;
  return effect;
}

bool open_after(const LineEffect& effect, bool open_before) {
  return effect.ends_line ? effect.open_at_end : open_before || effect.shows_text;
}

}  // namespace

void LostOutput::charge(int error) {
  error_.store(error);
  count_.fetch_add(1);
}

WriteFailures LostOutput::failures() const { return {count_.load(), error_.load()}; }

LostOutput* charge_lost_output_to(LostOutput* lost) { return std::exchange(t_lost, lost); }

bool line_open_after(std::string_view text, bool open_before) {
  return open_after(line_effect(text), open_before);
}

bool write_stream(Stream stream, std::string_view text) {
  Writer& w = writer(stream);
  std::lock_guard guard(w.lock);
  const int fd = w.fd.load();
  if (text.empty()) return true;
  const LineEffect effect = line_effect(text);
  const bool open_before = w.line_open.load();
  // A text that only moves the cursor or sets a colour leaves the line to the text before it.
  const bool touches_line = effect.shows_text || effect.ends_line;
  if (touches_line) {
    // Open while it goes out if it shows text: a signal that cuts this write finds the line
    // unfinished.
    w.line_open.store(open_before || effect.shows_text);
    g_last_written.store(stream);
  }
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking descriptor (set so by whoever shares it) takes the rest once drained.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      const int error = errno;
      note_failure(stream, error);
      errno = error;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (touches_line) w.line_open.store(open_after(effect, open_before));
  return true;
}

int stream_fd(Stream stream) { return writer(stream).fd.load(); }

bool line_open(Stream stream) { return writer(stream).line_open.load(); }

Stream last_written_stream() { return g_last_written.load(); }

LineEnds open_lines_to_end(bool out_terminal, bool err_terminal, bool one_terminal) {
  if (out_terminal && err_terminal && one_terminal) {
    // One cursor: only the line of the stream written last is where it stands.
    const Stream last = last_written_stream();
    if (!line_open(last)) return {};
    return {.out = last == Stream::out, .err = last == Stream::err};
  }
  return {.out = out_terminal && line_open(Stream::out),
          .err = err_terminal && line_open(Stream::err)};
}

namespace {

// The device of the terminal `stream` writes to, when end codes may go there.
std::optional<dev_t> end_code_terminal(Stream stream) {
  const int fd = stream_fd(stream);
  struct termios mode {};
  struct stat info {};
  // tcgetattr rather than isatty: it is async-signal-safe.
  if (fd < 0 || ::tcgetattr(fd, &mode) != 0 || in_terminal_background(fd) ||
      ::fstat(fd, &info) != 0) {
    return std::nullopt;
  }
  return info.st_rdev;
}

}  // namespace

EndCodeTargets end_code_targets() {
  EndCodeTargets targets{.out = end_code_terminal(Stream::out),
                         .err = end_code_terminal(Stream::err)};
  targets.one_terminal = targets.out && targets.err && *targets.out == *targets.err;
  targets.ends =
      open_lines_to_end(targets.out.has_value(), targets.err.has_value(), targets.one_terminal);
  return targets;
}

void end_open_lines() {
  // Most runs end their lines: then no stream needs a look.
  if (!line_open(Stream::out) && !line_open(Stream::err)) return;
  const LineEnds ends = end_code_targets().ends;
  if (ends.out) write_out("\n");
  if (ends.err) write_err("\n");
}

HeldWriters::HeldWriters() {
  writer(Stream::out).lock.lock();
  writer(Stream::err).lock.lock();
}

HeldWriters::~HeldWriters() {
  writer(Stream::err).lock.unlock();
  writer(Stream::out).lock.unlock();
}

std::optional<std::size_t> terminal_columns(Stream stream) {
  winsize size{};
  if (::ioctl(writer(stream).fd.load(), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return size.ws_col;
}

void stop_writers(std::chrono::milliseconds patience) {
  // Never unlocked: the process ends while they are held.
  for (Stream stream : {Stream::out, Stream::err}) {
    [[maybe_unused]] const bool held = writer(stream).lock.try_lock_for(patience);
  }
}

void reset_writers_after_fork() {
  for (Stream stream : {Stream::out, Stream::err}) new (&writer(stream).lock) std::timed_mutex;
}

int redirect_stream(Stream stream, int fd) {
  Writer& w = writer(stream);
  std::lock_guard guard(w.lock);
  w.line_open.store(false);
  return w.fd.exchange(fd);
}

}  // namespace corv
