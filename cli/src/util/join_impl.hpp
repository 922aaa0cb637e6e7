#pragma once
// Placeholder until the parallel group lands: members are awaited one after the other.

#include <optional>
#include <utility>

namespace corv {

template <class... T>
asio::awaitable<CliResult<std::tuple<T...>>> join_first_error(
    asio::awaitable<CliResult<T>>... members) {
  std::tuple<std::optional<T>...> values;
  std::optional<CliError> failure;
  auto one = [&](auto& slot, auto member) -> asio::awaitable<void> {
    if (failure) co_return;
    auto result = co_await std::move(member);
    if (!result) {
      failure.emplace(std::move(result).error());
    } else {
      slot.emplace(std::move(*result));
    }
  };
  // Named closures: g++ 12 destroys a capturing temporary inside co_await twice.
  auto all = [&](auto&... slots) -> asio::awaitable<void> {
    ((co_await one(slots, std::move(members))), ...);
  };
  auto started = std::apply(all, values);
  co_await std::move(started);
  if (failure) co_return Err{std::move(*failure)};
  co_return std::apply([](auto&... slots) { return std::tuple<T...>(std::move(*slots)...); },
                       values);
}

}  // namespace corv
