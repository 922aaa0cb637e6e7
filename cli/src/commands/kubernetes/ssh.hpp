#pragma once

#include <asio/awaitable.hpp>

#include "cli/cli.hpp"
#include "models/account.hpp"
#include "models/cluster.hpp"
#include "output/list_rows.hpp"
#include "util/error.hpp"

namespace corv {

// `cv k8s ssh`: a session or a command on a cluster's control node.
asio::awaitable<CliResult<Unit>> run_k8s_ssh(K8sCommand::Ssh options);

// The names of the platform keys the cluster lists, in the order of `keys`.
std::vector<std::string> select_cluster_ssh_keys(const std::vector<models::NewSshKeyModel>& keys,
                                                 const std::vector<std::string>& cluster_keys);

// "{name} | {project name or ?} | {region} | {status} | {kube host or -}"
std::vector<std::string> format_cluster_ssh_choices(
    const std::vector<models::KubernetesClusterModel>& clusters, const NameMap& project_names);

}  // namespace corv
