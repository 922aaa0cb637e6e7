/*
 * Fills each closed standard descriptor with a path-only handle of "/", and later closes only
 * those still ours. Device and inode tell them apart from descriptors the host has put on those
 * numbers meanwhile.
 */
#include "process/standard_placeholders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corv {

void StandardPlaceholders::hold_closed() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Skips a number that is open, and one whose probe fails for a reason other than EBADF.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, as every lower one is open by now.
    const int held = ::open("/", O_PATH | O_CLOEXEC);
    struct stat info {};
    if (held != fd || ::fstat(held, &info) != 0) {
      if (held >= 0) ::close(held);
      continue;
    }
    held_[fd] = {held, info.st_dev, info.st_ino};
  }
}

void StandardPlaceholders::release() {
  for (Placeholder& held : held_) {
    if (held.fd < 0) continue;
    struct stat info {};
    const int flags = ::fcntl(held.fd, F_GETFL);
    if (flags >= 0 && (flags & O_PATH) != 0 && ::fstat(held.fd, &info) == 0 &&
        info.st_dev == held.device && info.st_ino == held.inode) {
      ::close(held.fd);
    }
    held = Placeholder{};
  }
}

}  // namespace corv
