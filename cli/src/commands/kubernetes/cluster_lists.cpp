/*
 * Gathers the clusters of a whole account and picks one cluster within a project.
 * list_account_clusters lists the projects, then requests each project's clusters one after
 * another; the first failure discards everything gathered so far. choose_project_cluster resolves
 * a named cluster directly, or else lists the project's clusters, optionally drops the Terminated
 * ones, sorts them and prompts the user.
 */
#include "commands/kubernetes/cluster_lists.hpp"

#include <algorithm>

#include "api/calls.hpp"
#include "api/resolve.hpp"
#include "output/sort_orders.hpp"
#include "util/output.hpp"
#include "terminal/prompt.hpp"

namespace corv {

asio::awaitable<CliResult<AccountClusters>> list_account_clusters(const ApiClient& client) {
  auto projects = co_await list_projects(client);
  if (!projects) co_return Err{std::move(projects).error()};
  AccountClusters account;
  account.projects = std::move(*projects);
  // Every project's name is mapped before any clusters are requested, including projects that have
  // no clusters.
  for (const models::ProjectModel& project : account.projects) {
    account.project_names.insert_or_assign(project.qid, project.name);
  }
  for (const models::ProjectModel& project : account.projects) {
    auto clusters = co_await list_clusters(client, project.qid);
    if (!clusters) co_return Err{std::move(clusters).error()};
    // Projects without clusters stay out of projects_with_clusters.
    if (clusters->empty()) continue;
    auto& with = account.projects_with_clusters;
    // The linear search keeps each QID in the list only once, even if the project listing repeats
    // it.
    if (std::find(with.begin(), with.end(), project.qid) == with.end()) with.push_back(project.qid);
    account.clusters.insert(account.clusters.end(), std::make_move_iterator(clusters->begin()),
                            std::make_move_iterator(clusters->end()));
  }
  co_return account;
}

asio::awaitable<CliResult<models::KubernetesClusterModel>> choose_project_cluster(
    const ApiClient& client, const std::string& project, std::optional<std::string> cluster,
    ClusterPick pick) {
  // A named cluster skips the listing, the active filter and the prompt entirely.
  if (cluster) co_return co_await resolve_cluster(client, project, std::move(*cluster));
  write_out("Fetching clusters...\n");
  auto listed = co_await list_clusters(client, project);
  if (!listed) co_return Err{std::move(listed).error()};
  std::vector<models::KubernetesClusterModel> clusters = std::move(*listed);
  if (clusters.empty()) co_return cli_error("No clusters found");
  if (pick.active_only) {
    retain_active_clusters(clusters);
    // This message is separate from the one above, so the user can tell that clusters exist but
    // are all Terminated.
    if (clusters.empty()) co_return cli_error("No active clusters found");
  }
  // The clusters are sorted before the picker items are built, so the index the prompt returns
  // points into this same vector.
  sort_clusters(clusters);
  SelectOptions options{std::move(pick.prompt), pick.items(clusters), {}, {}};
  auto chosen = co_await prompt_select(std::move(options));
  if (!chosen) {
    co_return Err{CliError::context("Failed to get user selection", std::move(chosen).error())};
  }
  co_return std::move(clusters[*chosen]);
}

void retain_active_clusters(std::vector<models::KubernetesClusterModel>& clusters) {
  std::erase_if(clusters, [](const models::KubernetesClusterModel& cluster) {
    // Only Terminated clusters are dropped; every other status is kept.
    return cluster.status == models::ClusterStatus::Terminated;
  });
}

}  // namespace corv
