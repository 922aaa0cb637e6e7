#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv instance create`: places a spot bid.
asio::awaitable<CliResult<Unit>> run_instance_create(InstanceCommand::Create options);

}  // namespace corv
