#pragma once
// Holds every signal off on the calling thread while it makes a thread or a process: the new one
// starts with them held, so that no handler of cv's or of the host's runs in it before it has set
// its own mask.

#include <signal.h>

namespace corv {

class AllSignalsHeld {
 public:
  AllSignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~AllSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsHeld(const AllSignalsHeld&) = delete;
  AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace corv
