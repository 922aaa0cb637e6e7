#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv instance delete`: cancels one bid, the bids matching a pattern, or all.
asio::awaitable<CliResult<Unit>> run_instance_delete(InstanceCommand::Delete options);

}  // namespace corv
