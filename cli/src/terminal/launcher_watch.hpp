#pragma once
// On a terminal that is not cv's controlling terminal (cv started under `setsid -w` or `su -c`)
// no job control takes the terminal from cv when its shell takes it back: cv's only claim to it is
// the process that started it, its launcher: the nearest ancestor outside cv's own session. A
// wrapper in cv's session (`setsid -w sh -c 'cv …; …'`) is passed over: Ctrl-C there, while no
// question holds the terminal, ends the launcher, not the wrapper. Once the launcher has gone, a
// question would read keys typed for the shell.

#include <sys/types.h>

#include "util/fd.hpp"

namespace corv {

// The nearest ancestor of cv outside its session, found through /proc; cv's parent where /proc
// cannot show the way.
pid_t nearest_ancestor_outside_session();

// Notes cv's launcher as a run begins, when standard input is a terminal without job control, so
// that a launcher that goes before a question is asked is known as gone then: by that time the
// wrapper's new parent would look like one. Runs that overlap share the note of the first: they
// have one launcher.
class LauncherNote {
 public:
  LauncherNote();
  ~LauncherNote();
  LauncherNote(const LauncherNote&) = delete;
  LauncherNote& operator=(const LauncherNote&) = delete;

 private:
  bool noted_ = false;
};

class LauncherWatch {
 public:
  // Watches the launcher noted as the run began when `fd` is a terminal without job control;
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
  pid_t launcher_ = 0;
  Fd pidfd_;
};

}  // namespace corv
