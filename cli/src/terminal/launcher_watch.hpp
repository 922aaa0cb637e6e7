#pragma once
// On a terminal that is not cv's controlling terminal (cv started under `setsid -w` or `su -c`)
// no job control takes the terminal from cv when its shell takes it back: cv's only claim to it is
// the process that started it. Once that process has gone (cv re-parented: Ctrl-C there ends the
// launcher, not cv, while no question holds the terminal), a question would read keys typed for
// the shell.

#include <sys/types.h>

#include "util/fd.hpp"

namespace corv {

class LauncherWatch {
 public:
  // Watches the parent that the run began with when `fd` is a terminal without job control;
  // elsewhere nothing.
  explicit LauncherWatch(int fd);

  // Whether the launcher watched has gone.
  bool gone() const;

  bool watched() const { return watched_; }

  // Readable once the launcher has ended, to poll beside the input; -1 when none is watched, or
  // when the kernel gives no pidfd.
  int fd() const { return pidfd_.get(); }

  // The poll's timeout for the watch: none (-1), unless a launcher is watched without a pidfd;
  // then the poll wakes every so often for a look at `gone`.
  int poll_timeout() const { return watched_ && pidfd_.get() < 0 ? kLookMillis : -1; }

  static constexpr int kLookMillis = 100;

 private:
  bool watched_ = false;
  pid_t parent_ = 0;
  Fd pidfd_;
};

}  // namespace corv
