#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv k8s list`: the Kubernetes clusters.
asio::awaitable<CliResult<Unit>> run_k8s_list(K8sCommand::List options);

}  // namespace corv
