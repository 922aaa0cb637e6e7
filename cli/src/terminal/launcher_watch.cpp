#include "terminal/launcher_watch.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "terminal/job_control.hpp"
#include "terminal/terminal_mode.hpp"
#include "util/runtime.hpp"

namespace corv {

LauncherWatch::LauncherWatch(int fd) {
  if (!terminal_without_job_control(fd)) return;
  watched_ = true;
  parent_ = current_runtime().parent_at_start();
  if (gone()) return;
  pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, parent_, 0)));
  // Never one of the standard descriptors, even where one was closed.
  if (pidfd_.get() >= 0 && pidfd_.get() <= 2) {
    pidfd_ = Fd(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 3));
  }
  // Still our parent once opened: the number was not taken by another process meanwhile.
  if (gone()) pidfd_.reset();
}

bool LauncherWatch::gone() const { return watched_ && ::getppid() != parent_; }

}  // namespace corv
