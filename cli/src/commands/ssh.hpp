#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv ssh` and `cv instance ssh`: a session or a remote command on the nodes of a bid.
asio::awaitable<CliResult<Unit>> run_ssh(SshArgs args);

}  // namespace corv
