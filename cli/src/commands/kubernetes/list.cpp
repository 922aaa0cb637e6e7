/*
 * Lists the account's Kubernetes clusters. It fetches the clusters and the projects that hold
 * them, then lists each such project's instances to learn which are active. Without --all it drops
 * the clusters that are not active. It sorts the rest and prints either a JSON document or a table
 * with a total line. A cluster's active-instance count is the number of its instance qids found in
 * the set of active ones.
 */
#include "commands/kubernetes/list.hpp"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "commands/kubernetes/cluster_lists.hpp"
#include "output/json_output.hpp"
#include "output/list_rows.hpp"
#include "output/sort_orders.hpp"
#include "output/status_words.hpp"
#include "output/totals.hpp"
#include "util/output.hpp"

namespace corv {

using models::KubernetesClusterModel;

namespace {

// Gathers the qids of instances whose status counts as active, pooled across all the listed
// projects.
std::unordered_set<std::string> collect_active_instance_ids(
    const std::vector<ProjectInstance>& instances) {
  std::unordered_set<std::string> active;
  for (const ProjectInstance& listed : instances) {
    if (is_active_instance_status(listed.instance.status)) active.insert(listed.instance.qid);
  }
  return active;
}

// Builds one object per cluster, in the given order. project_name falls back to "unknown" when the
// project's qid is not in the map, and kube_host is null when absent.
nlohmann::json cluster_list_json(const std::vector<KubernetesClusterModel>& clusters,
                                 const std::unordered_set<std::string>& active,
                                 const NameMap& project_names) {
  nlohmann::json array = nlohmann::json::array();
  for (const KubernetesClusterModel& cluster : clusters) {
    const auto project = project_names.find(cluster.project);
    size_t active_count = 0;
    // A cluster listing three qids, two of them in the set, gets active_instances 2 and
    // total_instances 3; a qid listed twice counts twice.
    for (const std::string& qid : cluster.instances) active_count += active.contains(qid) ? 1 : 0;
    array.push_back({
        {"qid", cluster.qid},
        {"name", cluster.name},
        {"project_qid", cluster.project},
        {"project_name", project != project_names.end() ? project->second : "unknown"},
        {"region", cluster.region},
        {"status", status_word(cluster.status)},
        {"kube_host",
         cluster.kube_host ? nlohmann::json(*cluster.kube_host) : nlohmann::json(nullptr)},
        {"active_instances", active_count},
        {"total_instances", cluster.instances.size()},
        {"ssh_keys", cluster.ssh_keys},
        {"created_at", cluster.created_at},
    });
  }
  return array;
}

}  // namespace

asio::awaitable<CliResult<Unit>> run_k8s_list(K8sCommand::List options) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};
  write_out("Fetching clusters...\n");
  auto account = co_await list_account_clusters(*client);
  if (!account) co_return Err{std::move(account).error()};
  std::vector<KubernetesClusterModel>& clusters = account->clusters;

  std::vector<ProjectInstance> instances;
  // Projects are listed one after another, and the first failure ends the command with its error.
  for (const std::string& project : account->projects_with_clusters) {
    auto listed = co_await list_instances(*client, project);
    if (!listed) co_return Err{std::move(listed).error()};
    instances.insert(instances.end(), std::make_move_iterator(listed->begin()),
                     std::make_move_iterator(listed->end()));
  }
  // The set is built from every instance before filtering, so the counts do not depend on --all.
  const auto active = collect_active_instance_ids(instances);
  // Filtering comes before sorting, and --all keeps every cluster.
  if (!options.all) retain_active_clusters(clusters);
  sort_clusters(clusters);

  // The JSON output is printed even with no clusters, as an empty "clusters" array, instead of the
  // message below.
  if (options.json) {
    nlohmann::json document = {
        {"clusters", cluster_list_json(clusters, active, account->project_names)}};
    co_return print_json(document);
  }
  if (clusters.empty()) {
    // The hint about --all is shown only when inactive clusters were filtered out.
    write_out(options.all ? "No clusters found.\n"
                          : "No active clusters found. Use --all to show all clusters.\n");
    co_return Unit{};
  }
  write_out(build_cluster_table(build_cluster_rows(clusters, account->project_names, active)) +
            "\n");
  write_out(cluster_total_line(clusters.size()));
  co_return Unit{};
}

}  // namespace corv
