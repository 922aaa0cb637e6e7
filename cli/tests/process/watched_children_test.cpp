#include "process/watched_children.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace corv {
namespace {

// Starts `sh -c script` with its standard output on `out` (when given) and registers it.
pid_t start_registered(const char* script, int out = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  const char* argv[] = {"sh", "-c", script, nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawnp(&pid, "sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  register_child(pid);
  return pid;
}

int ending_signal(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(EndRegisteredChildren, TermFirstThenKillForAChildThatStaysAfterTheGrace) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Ignoring SIGTERM survives the exec; "ready" says the disposition is in place.
  const pid_t stubborn = start_registered("trap '' TERM; echo ready; exec sleep 600", ready[1]);
  ::close(ready[1]);
  char seen[6] = {};
  ASSERT_EQ(::read(ready[0], seen, 5), 5);
  ::close(ready[0]);
  const pid_t polite = start_registered("exec sleep 600");

  end_registered_children(std::chrono::milliseconds(200));

  EXPECT_EQ(ending_signal(polite), SIGTERM);
  EXPECT_EQ(ending_signal(stubborn), SIGKILL);
  unregister_child(polite);
  unregister_child(stubborn);
}

}  // namespace
}  // namespace corv
