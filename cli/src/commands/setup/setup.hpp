#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "util/error.hpp"

namespace corv {

// `cv setup`: the interactive wizard. The program name is the one the onboarding hand-off runs.
asio::awaitable<CliResult<Unit>> run_setup(std::string program_name);

}  // namespace corv
