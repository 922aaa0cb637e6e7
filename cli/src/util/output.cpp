#include "util/output.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace corv {
namespace {

struct Writer {
  std::mutex lock;
  std::atomic<int> fd;
};

Writer& writer(Stream stream) {
  static Writer out{{}, STDOUT_FILENO};
  static Writer err{{}, STDERR_FILENO};
  return stream == Stream::out ? out : err;
}

}  // namespace

bool write_stream(Stream stream, std::string_view text) {
  Writer& w = writer(stream);
  std::lock_guard guard(w.lock);
  const int fd = w.fd.load();
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking descriptor (set so by whoever shares it) takes the rest once drained.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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

int redirect_stream(Stream stream, int fd) {
  Writer& w = writer(stream);
  std::lock_guard guard(w.lock);
  return w.fd.exchange(fd);
}

}  // namespace corv
