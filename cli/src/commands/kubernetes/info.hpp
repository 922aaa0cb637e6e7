#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv k8s info`: the details of one cluster.
asio::awaitable<CliResult<Unit>> run_k8s_info(K8sCommand::Info options);

}  // namespace corv
