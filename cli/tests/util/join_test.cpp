/*
 * Runs join_first_error on timer-driven coroutines, each inside a fresh Runtime. It must return
 * every member's value in argument order, or else the error that happens first in time, ending any
 * member still waiting.
 */
#include "util/join.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <system_error>

#include "util/runtime.hpp"

namespace corv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

template <class T>
asio::awaitable<CliResult<T>> value_after(std::chrono::milliseconds delay, T value) {
  co_await sleep_for(delay);
  co_return value;
}

// Fails only after its delay, so the tests can order several errors by time.
asio::awaitable<CliResult<int>> error_after(std::chrono::milliseconds delay, std::string text) {
  co_await sleep_for(delay);
  co_return cli_error(std::move(text));
}

struct Hang {
  bool finished = false;
  bool cancelled = false;
};

// Waits far longer than any test; notes whether its wait was aborted.
asio::awaitable<CliResult<std::string>> hang(Hang& state) {
  try {
    co_await sleep_for(60s);
  } catch (const std::system_error&) {
    // An aborted timer wait throws system_error; the catch records it, then rethrows so the member
    // still ends as aborted.
    state.cancelled = true;
    throw;
  }
  state.finished = true;
  co_return std::string("late");
}

// Each call builds its own Runtime and blocks until the task is done, so no two tests share an
// executor.
template <class T>
T run(asio::awaitable<T> task) {
  auto runtime = Runtime::create();
  EXPECT_TRUE(runtime.ok());
  return (*runtime)->block_on(std::move(task));
}

TEST(JoinFirstError, ReturnsEveryValueWhenAllSucceed) {
  // The 7 arrives last yet stays first in the tuple: results follow argument order, not finishing
  // order.
  auto result = run(join_first_error(value_after(20ms, 7), value_after(1ms, std::string("text"))));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, std::make_tuple(7, std::string("text")));
}

TEST(JoinFirstError, FirstErrorEndsTheJoinAndDropsAHangingMember) {
  Hang state;
  const auto start = Clock::now();
  auto result = run(join_first_error(hang(state), error_after(10ms, "failed")));
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "failed");
  // Far below hang's 60 seconds, so passing shows the join did not wait for that member.
  EXPECT_LT(elapsed, 10s);
  EXPECT_TRUE(state.cancelled);
  EXPECT_FALSE(state.finished);
}

TEST(JoinFirstError, TheEarliestOfSeveralErrorsWins) {
  auto result = run(
      join_first_error(error_after(80ms, "late"), error_after(5ms, "early"), value_after(1ms, 1)));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "early");
}

}  // namespace
}  // namespace corv
