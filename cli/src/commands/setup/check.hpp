#pragma once

#include <asio/awaitable.hpp>

#include "util/error.hpp"

namespace corv {

// `cv setup --check`: the readiness check; 0 when ready, 1 when not.
asio::awaitable<CliResult<int>> run_setup_check();

}  // namespace corv
