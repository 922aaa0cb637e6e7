#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace corv {

// Runs one command line (program name first) to its end: a status or the command's error.
asio::awaitable<CliResult<int>> run_cli(std::vector<std::string> args);

}  // namespace corv
