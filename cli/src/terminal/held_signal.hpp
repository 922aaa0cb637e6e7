#pragma once
// One signal held off on the calling thread around a call, for the terminal calls that job
// control would otherwise stop (SIGTTIN for a read, SIGTTOU for a change of mode).

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <utility>

namespace corv {

// Runs `call` with `number` blocked on this thread, then puts the thread's mask back; the errno
// that `call` left is kept. A signal that came meanwhile stays pending.
template <class Call>
auto with_signal_held(int number, Call&& call) {
  sigset_t one;
  sigset_t previous;
  sigemptyset(&one);
  sigaddset(&one, number);
  ::pthread_sigmask(SIG_BLOCK, &one, &previous);
  auto result = std::forward<Call>(call)();
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return result;
}

}  // namespace corv
