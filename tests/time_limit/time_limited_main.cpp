// The unit binaries' main: GoogleTest's, with a time limit on each test. A test that hangs fails
// alone and by name, and ends the binary, instead of stalling a whole run (under the sanitizers,
// or by hand) until an outer timeout that names nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "util/all_signals_held.hpp"

// Below CTest's 120 s, so that the hung test is named; above the tests' own bounded waits (60 s at
// most), so that a test whose child hangs reports it and kills the child itself. The slowest
// healthy test takes a few seconds under the sanitizers.
#ifndef CORV_TEST_TIME_LIMIT_S
#define CORV_TEST_TIME_LIMIT_S 90
#endif

namespace {

constexpr int kTimeLimitSeconds = CORV_TEST_TIME_LIMIT_S;

// Waits for the armed test's deadline. A hung test cannot be abandoned in-process, so expiry ends
// the process. The thread holds every signal off: signals meant for the process reach the tests'
// own threads only.
class Watchdog {
 public:
  Watchdog() {
    {
      corv::AllSignalsHeld held;
      thread_ = std::thread([this] { watch(); });
    }
    // No test runs while the thread starts: its start allocates (under the sanitizers too), and a
    // test that forks then could leave the allocator's lock held in its child for good. Once
    // watching, it takes no lock but its own.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return watching_; });
  }

  void arm(const testing::TestInfo& test) {
    std::lock_guard lock(mutex_);
    // Made here: at expiry the hung test may hold any lock, the allocator's too.
    message_ = std::string(test.test_suite_name()) + "." + test.name() +
               " exceeded its time limit of " + std::to_string(kTimeLimitSeconds) + " s\n";
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimitSeconds);
    changed_.notify_one();
  }

  void disarm() {
    std::lock_guard lock(mutex_);
    deadline_.reset();
    changed_.notify_one();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    // Its first timed wait, so that nothing is left to look up or set up on later ones.
    changed_.wait_until(lock, std::chrono::steady_clock::now());
    watching_ = true;
    changed_.notify_all();
    for (;;) {
      if (!deadline_) {
        changed_.wait(lock);
      } else if (const auto deadline = *deadline_; std::chrono::steady_clock::now() < deadline) {
        changed_.wait_until(lock, deadline);
      } else {
        [[maybe_unused]] const ssize_t written = ::write(2, message_.data(), message_.size());
        ::_exit(1);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::string message_;
  bool watching_ = false;
  std::thread thread_;
};

// Owned by GoogleTest, which deletes it at exit; the watchdog it drives is never deleted.
class TimeLimit : public testing::EmptyTestEventListener {
 public:
  explicit TimeLimit(Watchdog& watchdog) : watchdog_(watchdog) {}

 private:
  // A child that a test forked has no watchdog thread, and the mutex may have been held at the
  // fork: it leaves the watchdog alone.
  bool in_owner() const { return ::getpid() == owner_; }

  void OnTestStart(const testing::TestInfo& test) override {
    if (in_owner()) watchdog_.arm(test);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    if (in_owner()) watchdog_.disarm();
  }

  Watchdog& watchdog_;
  const pid_t owner_ = ::getpid();
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Never destroyed: its thread waits until the process ends, and a forked child that exits has
  // no thread to join.
  static Watchdog* const watchdog = new Watchdog;
  testing::UnitTest::GetInstance()->listeners().Append(new TimeLimit(*watchdog));
  return RUN_ALL_TESTS();
}
