#pragma once
// The clusters of the whole account, gathered project by project, as `k8s list` and `k8s ssh`
// see them.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "models/account.hpp"
#include "models/cluster.hpp"
#include "models/instance.hpp"
#include "output/list_rows.hpp"
#include "output/picker_items.hpp"

namespace corv {

struct AccountClusters {
  std::vector<models::ProjectModel> projects;
  NameMap project_names;                                 // QID to name; a later duplicate QID wins
  std::vector<models::KubernetesClusterModel> clusters;  // project by project, as listed
  std::vector<std::string> projects_with_clusters;       // each QID once, in listing order
};

// The projects, then the clusters of each, one request after the other.
asio::awaitable<CliResult<AccountClusters>> list_account_clusters(const ApiClient& client);

// How the clusters of one project are offered when none was named.
struct ClusterPick {
  std::string prompt;
  bool active_only = false;  // Terminated clusters are dropped first
  PickerItems (*items)(const std::vector<models::KubernetesClusterModel>&) = nullptr;
};

// The named cluster (a QID, or a name within `project`); without one, after "Fetching
// clusters...", a pick among the project's clusters in the cluster order, shown even for one.
asio::awaitable<CliResult<models::KubernetesClusterModel>> choose_project_cluster(
    const ApiClient& client, const std::string& project, std::optional<std::string> cluster,
    ClusterPick pick);

// Drops the Terminated clusters, keeping the order of the rest.
void retain_active_clusters(std::vector<models::KubernetesClusterModel>& clusters);

// STATUS_NEW up to STATUS_RUNNING: an instance that is or is becoming part of its cluster.
inline bool is_active_instance_status(models::InstanceStatus status) {
  return status <= models::InstanceStatus::StatusRunning;
}

}  // namespace corv
