#pragma once
// A child's end, waited for at most `patience` and then killed: a hang fails the test instead of
// stalling the suite.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace corv::testing {

// The status as waitpid gave it.
inline int wait_bounded(pid_t pid, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "the child hung";
      return wstatus;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return wstatus;
}

}  // namespace corv::testing
