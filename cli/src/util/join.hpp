#pragma once
// Joins of independent calls inside one command: all members run at once, the first error ends
// the join and the other members are dropped (their transfers aborted).

#include <asio/awaitable.hpp>
#include <tuple>

#include "util/error.hpp"

namespace corv {

// Awaits every member; returns all values, or the first error that arrived.
template <class... T>
asio::awaitable<CliResult<std::tuple<T...>>> join_first_error(
    asio::awaitable<CliResult<T>>... members);

}  // namespace corv

#include "util/join_impl.hpp"
