#include "fork_guard.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "thread_syscall.hpp"

namespace corv {
namespace {

std::mutex g_lock;
std::atomic<bool> g_forgotten{false};

// One thread holds a guarded lock while another forks: the fork waits for it, and the child
// finds it free, with what belonged to the parent forgotten.
TEST(ForkGuard, AForkWaitsForAGuardedLockAndTheChildFindsItFree) {
  static const bool guarded = (guard_across_fork(g_lock, [] { g_forgotten = true; }), true);
  ASSERT_TRUE(guarded);
  g_lock.lock();
  std::atomic<pid_t> forker_id{0};
  std::atomic<bool> forked{false};
  pid_t child = -1;
  std::thread forker([&] {
    forker_id = ::gettid();
    child = ::fork();
    if (child == 0) {
      const bool free = g_lock.try_lock();
      ::_exit(free && g_forgotten ? 0 : 1);
    }
    forked = true;
  });
  // Let go once the fork waits for the lock, or has gone on without waiting (the fault).
  while (!forked && !(forker_id != 0 && testing::in_syscall(forker_id, SYS_futex)))
    std::this_thread::yield();
  g_lock.unlock();
  forker.join();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(g_forgotten);  // in the child only
}

}  // namespace
}  // namespace corv
