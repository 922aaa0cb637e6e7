#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv k8s ssh`: a session or a command on a cluster's control node.
asio::awaitable<CliResult<Unit>> run_k8s_ssh(K8sCommand::Ssh options);

}  // namespace corv
