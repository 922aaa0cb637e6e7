#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv instance list-types`: instance types with their spot prices and capacity.
asio::awaitable<CliResult<Unit>> run_instance_list_types(InstanceCommand::ListTypes options);

}  // namespace corv
