#pragma once
// All members start at once in a parallel group that ends on the first error: a member that
// fails records its error and throws, the group cancels the others, and their pending
// operations are aborted (the HTTP engine stops their transfers).

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace corv {
namespace join_detail {

// Thrown by a member that returned an error, so that the group stops the others.
struct MemberFailed {};

struct FirstError {
  std::mutex lock;
  std::optional<CliError> error;

  void record(CliError e) {
    std::lock_guard guard(lock);
    if (!error) error.emplace(std::move(e));
  }
};

template <class T>
asio::awaitable<void> run_member(asio::awaitable<CliResult<T>> member, std::optional<T>& slot,
                                 FirstError& first) {
  auto result = co_await std::move(member);
  if (!result) {
    first.record(std::move(result).error());
    throw MemberFailed{};
  }
  slot.emplace(std::move(*result));
}

template <class... T, std::size_t... I>
asio::awaitable<CliResult<std::tuple<T...>>> join(std::index_sequence<I...>,
                                                  asio::awaitable<CliResult<T>>... members) {
  std::tuple<std::optional<T>...> values;
  FirstError first;
  auto ex = co_await asio::this_coro::executor;
  // Named locals throughout: g++ 12 mishandles temporaries inside co_await expressions.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, run_member<T>(std::move(members), std::get<I>(values), first),
                     asio::experimental::deferred)...);
  auto waiting = group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  auto outcome = co_await std::move(waiting);
  if (first.error) co_return Err{std::move(*first.error)};
  // Something else escaped a member (not an error value): pass it on as it came.
  const auto& order = std::get<0>(outcome);
  const std::exception_ptr failures[] = {std::get<I + 1>(outcome)...};
  for (std::size_t index : order) {
    if (failures[index]) std::rethrow_exception(failures[index]);
  }
  co_return std::tuple<T...>(std::move(*std::get<I>(values))...);
}

}  // namespace join_detail

template <class... T>
asio::awaitable<CliResult<std::tuple<T...>>> join_first_error(
    asio::awaitable<CliResult<T>>... members) {
  return join_detail::join(std::index_sequence_for<T...>{}, std::move(members)...);
}

}  // namespace corv
