#include "commands/kubernetes/cluster_lists.hpp"

#include <algorithm>

#include "api/calls.hpp"

namespace corv {

asio::awaitable<CliResult<AccountClusters>> list_account_clusters(const ApiClient& client) {
  auto projects = co_await list_projects(client);
  if (!projects) co_return Err{std::move(projects).error()};
  AccountClusters account;
  account.projects = std::move(*projects);
  for (const models::ProjectModel& project : account.projects) {
    account.project_names.insert_or_assign(project.qid, project.name);
  }
  for (const models::ProjectModel& project : account.projects) {
    auto clusters = co_await list_clusters(client, project.qid);
    if (!clusters) co_return Err{std::move(clusters).error()};
    if (clusters->empty()) continue;
    auto& with = account.projects_with_clusters;
    if (std::find(with.begin(), with.end(), project.qid) == with.end()) with.push_back(project.qid);
    account.clusters.insert(account.clusters.end(), std::make_move_iterator(clusters->begin()),
                            std::make_move_iterator(clusters->end()));
  }
  co_return account;
}

void retain_active_clusters(std::vector<models::KubernetesClusterModel>& clusters) {
  std::erase_if(clusters, [](const models::KubernetesClusterModel& cluster) {
    return cluster.status == models::ClusterStatus::Terminated;
  });
}

}  // namespace corv
