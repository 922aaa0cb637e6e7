#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "commands/kubernetes/kubeconfig.hpp"
#include "util/error.hpp"

namespace corv {

// `cv k8s update-kubeconfig`: merges a cluster's credentials into the kubeconfig.
asio::awaitable<CliResult<Unit>> run_k8s_update_kubeconfig(K8sCommand::UpdateKubeconfig options);

inline constexpr std::chrono::milliseconds kKubeconfigFetchLimit{60'000};

// `ssh ubuntu@{host} cat ~/.kube/config`, read as a kubeconfig; an ssh still running after
// `limit` is killed.
asio::awaitable<CliResult<KubeConfig>> fetch_remote_kubeconfig(
    const std::string& host, const std::optional<std::string>& identity,
    std::chrono::milliseconds limit = kKubeconfigFetchLimit);

// "Cluster '{}' does not have a kube_host yet. It may still be provisioning."
CliError missing_kube_host_error(std::string_view cluster_name);

}  // namespace corv
