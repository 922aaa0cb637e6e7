#include "terminal/launcher_watch.hpp"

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
  // Above 2 like every descriptor a run makes: the run holds any closed standard one.
  pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, parent_, 0)));
  // Still our parent once opened: the number was not taken by another process meanwhile.
  if (gone()) pidfd_.reset();
}

bool LauncherWatch::gone() const { return watched_ && ::getppid() != parent_; }

}  // namespace corv
