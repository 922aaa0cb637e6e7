#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv k8s update-kubeconfig`: merges a cluster's credentials into the kubeconfig.
asio::awaitable<CliResult<Unit>> run_k8s_update_kubeconfig(K8sCommand::UpdateKubeconfig options);

}  // namespace corv
