#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv instance info`: the details of one bid.
asio::awaitable<CliResult<Unit>> run_instance_info(InstanceCommand::Info options);

}  // namespace corv
