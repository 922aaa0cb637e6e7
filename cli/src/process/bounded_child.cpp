#include "process/bounded_child.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corv {
namespace {

asio::awaitable<void> run_into(ChildSpec spec, std::optional<CliResult<ChildResult>>& slot) {
  slot.emplace(co_await run_child(std::move(spec)));
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<CliResult<std::optional<ChildResult>>> run_child_within(
    ChildSpec spec, std::chrono::milliseconds limit) {
  std::optional<CliResult<ChildResult>> slot;
  auto ex = co_await asio::this_coro::executor;
  // The first to finish cancels the other: a cancelled child is killed and reaped by run_child's
  // own guard before the group completes. Named locals: g++ 12 mishandles temporaries here.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, run_into(std::move(spec), slot), asio::experimental::deferred),
      asio::co_spawn(ex, sleep_for(limit), asio::experimental::deferred));
  auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_await std::move(waiting);
  if (!slot) co_return std::optional<ChildResult>();
  if (!*slot) co_return Err{std::move(*slot).error()};
  co_return std::optional<ChildResult>(std::move(**slot));
}

}  // namespace corv
