#include "util/output.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>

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

// Standard output's lost writes and the error of the latest.
std::atomic<std::uint64_t> g_out_failures{0};
std::atomic<int> g_out_error{0};

// Lost output, unless the reader closed its pipe: that ends a listing quietly, as `head` expects.
void note_failure(Stream stream, int error) {
  if (stream != Stream::out || error == EPIPE) return;
  g_out_error.store(error);
  g_out_failures.fetch_add(1);
}

}  // namespace

bool write_stream(Stream stream, std::string_view text) {
  Writer& w = writer(stream);
  std::lock_guard guard(w.lock);
  const int fd = w.fd.load();
  if (text.empty()) return true;
  // Open until the whole text is out: a signal that cuts this write finds the line unfinished.
  w.line_open.store(true);
  g_last_written.store(stream);
  const bool ends_line = text.back() == '\n';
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
  w.line_open.store(!ends_line);
  return true;
}

int stream_fd(Stream stream) { return writer(stream).fd.load(); }

bool line_open(Stream stream) { return writer(stream).line_open.load(); }

Stream last_written_stream() { return g_last_written.load(); }

LinesToEnd lines_to_end(bool out_on_terminal, bool err_on_terminal) {
  if (out_on_terminal && err_on_terminal) {
    const Stream last = last_written_stream();
    return line_open(last) ? LinesToEnd{last == Stream::out, last == Stream::err} : LinesToEnd{};
  }
  return {out_on_terminal && line_open(Stream::out), err_on_terminal && line_open(Stream::err)};
}

WriteFailures out_write_failures() { return {g_out_failures.load(), g_out_error.load()}; }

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
