/*
 * Tests that ending registered children signals each one politely first and forcibly after a grace
 * period, and that no child can start afterwards. The test forks, so the registry it closes for
 * good belongs to a throwaway process. In the child, a helper thread waits until both programs
 * have written their marker files, then ends the children while `run_children` is waiting on them.
 * The forked child reports its verdict through its exit code, which the parent collects within a
 * time limit.
 */
#include "process/watched_children.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "process/process.hpp"
#include "temp_dir.hpp"
#include "util/runtime.hpp"
#include "wait_bounded.hpp"

namespace corv {
namespace {

using namespace std::chrono_literals;

template <class T>
T run(asio::awaitable<T> task) {
  // Each call builds its own runtime, so the two calls in the test share none.
  auto runtime = Runtime::create();
  // Exit code 90 sets a failed runtime apart from the test's own failure codes 91 and 92.
  if (!runtime.ok()) ::_exit(90);
  return (*runtime)->block_on(std::move(task));
}

ChildSpec shell(std::string script) {
  ChildSpec spec;
  // The whole script is one argument to `sh -c`, so its quotes and semicolons are read by the
  // shell.
  spec.argv = {"sh", "-c", std::move(script)};
  return spec;
}

// Until every path exists, for at most `patience`.
bool appeared(const std::vector<std::string>& paths, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    bool all = true;
    for (const auto& path : paths) all = all && std::filesystem::exists(path);
    if (all) return true;
    // The deadline is checked after the paths are, so paths that are all present when it passes
    // still count as found.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The end in a process of its own: it closes the registry for good.
TEST(EndRegisteredChildren, TermFirstThenKillAndNothingStartsAfterwards) {
  testing::TempDir dir;
  const std::string polite = dir.path() + "/polite";
  const std::string stubborn = dir.path() + "/stubborn";
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::thread ender([&] {
      // Each file says its program runs, the stubborn one with SIGTERM ignored (kept by exec).
      if (!appeared({polite, stubborn}, 20s)) ::_exit(91);
      // The 200 ms grace is long enough for the polite child to die of SIGTERM, while the stubborn
      // child, which ignores it, gets SIGKILL.
      end_registered_children(200ms);
    });
    // `exec sleep` makes the signal reach `sleep` itself rather than a shell waiting on it.
    std::vector<ChildSpec> specs{shell("touch '" + polite + "'; exec sleep 600"),
                                 shell("trap '' TERM; touch '" + stubborn + "'; exec sleep 600")};
    auto ended = run(run_children(std::move(specs)));
    ender.join();
    // Any child started after the end is refused with the canceled error instead of being run.
    auto later = run(run_child(shell("true")));
    const bool right = ended[0].ok() && ended[0]->signal == SIGTERM && ended[1].ok() &&
                       ended[1]->signal == SIGKILL && !later.ok() &&
                       later.error().message() == "Operation canceled (os error 125)";
    ::_exit(right ? 0 : 92);
  }
  // The wait is bounded, so a forked child that hangs fails the test rather than stalling it.
  const int status = testing::wait_bounded(pid, 60s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace corv
