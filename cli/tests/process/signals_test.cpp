#include "process/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "wait_bounded.hpp"

namespace corv {
namespace {

using namespace std::chrono_literals;

volatile sig_atomic_t g_host_took = 0;

void host_handler(int) { g_host_took = g_host_took + 1; }

struct sigaction disposition(int number) {
  struct sigaction current {};
  ::sigaction(number, nullptr, &current);
  return current;
}

// In a child of its own. The host puts back a copy of our handler after a run, as C's system()
// does with the disposition it found when it began during the run; then, at once or after
// another run, it sends itself SIGINT. The status: 0 when its own handler took the signal once and
// is the disposition afterwards.
int sigint_after_a_copy_of_ours(bool another_run) {
  struct sigaction host {};
  host.sa_handler = host_handler;
  ::sigaction(SIGINT, &host, nullptr);
  struct sigaction copy {};
  {
    RunSignals run;
    copy = disposition(SIGINT);
  }
  if (copy.sa_handler == host_handler) return 1;
  ::sigaction(SIGINT, &copy, nullptr);
  if (another_run) {
    const RunSignals run;  // finds the copy of ours in place
  }
  ::raise(SIGINT);
  if (g_host_took != 1) return 2;
  return disposition(SIGINT).sa_handler == host_handler ? 0 : 3;
}

TEST(Signals, ACopyOfOurHandlerLeftAfterTheRunsHandsTheSignalToTheHost) {
  for (const bool another_run : {false, true}) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(sigint_after_a_copy_of_ours(another_run));
    // A handler that sends the signal to itself again spins until it is killed.
    const int wstatus = testing::wait_bounded(pid, 10s);
    ASSERT_TRUE(WIFEXITED(wstatus)) << another_run << " " << wstatus;
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << another_run;
  }
}

}  // namespace
}  // namespace corv
