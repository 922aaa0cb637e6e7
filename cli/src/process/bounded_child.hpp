#pragma once
// A child with a time bound. A host that accepts the connection and then stalls keeps `ssh`
// running past any ConnectTimeout, so every wait on such a child needs an end of its own.

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>

#include "process/process.hpp"
#include "util/error.hpp"

namespace corv {

// `run_child`, but a child still running after `limit` is killed and reaped; the result is then
// none.
asio::awaitable<CliResult<std::optional<ChildResult>>> run_child_within(
    ChildSpec spec, std::chrono::milliseconds limit);

}  // namespace corv
