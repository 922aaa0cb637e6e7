#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv instance list`: the bids of every project as a table or JSON.
asio::awaitable<CliResult<Unit>> run_instance_list(InstanceCommand::List options);

}  // namespace corv
