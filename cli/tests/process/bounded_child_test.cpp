/*
 * Tests run_child_within, which runs a child under a time limit inside the async runtime. The
 * result is an error when the child cannot start and an empty optional when the limit passes.
 * Otherwise it holds the child's exit code and output.
 */
#include "process/bounded_child.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "util/runtime.hpp"

namespace corv {
namespace {

using std::chrono::milliseconds;

// Each call builds its own Runtime and blocks until the task finishes. EXPECT is used because
// gtest's ASSERT macros only work in functions returning void.
template <class T>
T run(asio::awaitable<T> task) {
  auto runtime = Runtime::create();
  EXPECT_TRUE(runtime.ok());
  return (*runtime)->block_on(std::move(task));
}

// The script runs under sh -c with the other ChildSpec fields left at their defaults.
ChildSpec shell(std::string script) {
  ChildSpec spec;
  spec.argv = {"sh", "-c", std::move(script)};
  return spec;
}

TEST(RunChildWithin, AChildThatEndsInTimeGivesItsResult) {
  // The 60-second limit is far beyond the script's run time, so the child's own exit code 4 and
  // its captured stdout come back.
  auto result = run(run_child_within(shell("echo out; exit 4"), milliseconds(60'000)));
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->exit_code, 4);
  EXPECT_EQ((*result)->out, "out\n");
}

TEST(RunChildWithin, AChildThatCannotStartIsAnError) {
  ChildSpec spec;
  spec.argv = {"corv-no-such-program-anywhere"};
  auto result = run(run_child_within(spec, milliseconds(60'000)));
  ASSERT_FALSE(result.ok());
  // The error text is the system's message followed by "(os error N)", here for ENOENT.
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
}

// Both output modes are tried. exec makes the sleep take over the shell's process, so the process
// killed at 200 ms is the one started. ECHILD from waitpid(-1) with __WALL shows it was also
// reaped before the call returned.
TEST(RunChildWithin, AStalledChildIsKilledAndReapedAtTheLimit) {
  for (ChildOutput output : {ChildOutput::capture, ChildOutput::discard}) {
    ChildSpec stalled = shell("echo started; exec sleep 600");
    stalled.output = output;
    auto result = run(run_child_within(stalled, milliseconds(200)));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_FALSE(result->has_value());
    // Neither running nor a zombie: this process has no child left at all, of either kind.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG | __WALL), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
}  // namespace corv
