#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "cli/cli.hpp"
#include "util/error.hpp"

namespace corv {

// `cv k8s update-kubeconfig`: merges a cluster's credentials into the kubeconfig.
asio::awaitable<CliResult<Unit>> run_k8s_update_kubeconfig(K8sCommand::UpdateKubeconfig options);

// "Cluster '{}' does not have a kube_host yet. It may still be provisioning."
CliError missing_kube_host_error(std::string_view cluster_name);

}  // namespace corv
