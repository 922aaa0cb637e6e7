/*
 * Runs `cv k8s info`: it resolves the configured project, picks or resolves the cluster, and then
 * fetches the project's SSH keys and instances at the same time. The cluster is chosen before the
 * fetch, so any prompt appears before those requests are made. The cluster's instance IDs select
 * the listed instances shown as nodes, and nodes whose status is at most StatusRunning count as
 * active. Key QIDs are shown with their names, or "unknown" when the project lists no key with
 * that QID. The result is printed as text with terminal escaping, or as JSON built from the raw
 * values.
 */
#include "commands/kubernetes/info.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <unordered_map>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "api/resolve.hpp"
#include "commands/kubernetes/cluster_lists.hpp"
#include "output/age.hpp"
#include "output/json_output.hpp"
#include "output/node_output.hpp"
#include "output/picker_items.hpp"
#include "output/status_words.hpp"
#include "util/join.hpp"
#include "util/output.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

using models::KubernetesClusterModel;

// Holds what the two requests return; they are needed only after the cluster is known.
struct ClusterInfoData {
  std::vector<models::NewSshKeyModel> keys;
  std::vector<ProjectInstance> instances;
};

// The project's keys and instances at once; the first failure ends both.
asio::awaitable<CliResult<ClusterInfoData>> fetch_cluster_info_data(const ApiClient& client,
                                                                    const std::string& project) {
  // Both requests run together, and the first error ends the join.
  auto joined =
      co_await join_first_error(list_ssh_keys(client, project), list_instances(client, project));
  if (!joined) co_return Err{std::move(joined).error()};
  auto& [keys, instances] = *joined;
  co_return ClusterInfoData{std::move(keys), std::move(instances)};
}

std::string key_name(const std::unordered_map<std::string, std::string>& names,
                     const std::string& qid) {
  const auto it = names.find(qid);
  // A key that the cluster references but the project does not list is shown as "unknown" rather
  // than being left out.
  return it != names.end() ? it->second : "unknown";
}

std::string info_text(const KubernetesClusterModel& cluster,
                      const std::unordered_map<std::string, std::string>& key_names,
                      const std::vector<ProjectInstance>& nodes, size_t active) {
  // Key names come from the API, so each one is escaped for the terminal as it is joined with ",
  // ".
  std::string keys;
  for (const std::string& qid : cluster.ssh_keys) {
    if (!keys.empty()) keys += ", ";
    append_controls_escaped(keys, key_name(key_names, qid));
  }
  // The title is followed by a rule of 50 '=' characters; every text field from the API is escaped
  // before printing.
  std::string text =
      fmt::format("\nCluster: {}\n{}\n", escaped(cluster.name), std::string(50, '='));
  text += fmt::format("QID:              {}\n", escaped(cluster.qid));
  text += fmt::format("Project:          {}\n", escaped(cluster.project));
  text += fmt::format("Status:           {}\n", colored_cluster_status(cluster.status));
  text += fmt::format("Region:           {}\n", escaped(cluster.region));
  // A cluster without a kube host shows "-".
  text += fmt::format("Kube Host:        {}\n", escaped(cluster.kube_host.value_or("-")));
  // The first count comes from the listed nodes, and the second is the number of instance IDs the
  // cluster itself holds.
  text += fmt::format("Active Instances: {}/{}\n", active, cluster.instances.size());
  // Shows the raw timestamp followed by its age as given by format_age.
  text += fmt::format("Created:          {} ({})\n", escaped(cluster.created_at),
                      format_age(cluster.created_at));
  text += fmt::format("SSH Keys:         {}\n", keys);
  if (cluster.deleted_at)
    text += fmt::format("Deleted At:       {}\n", escaped(*cluster.deleted_at));
  // The instance table appears only when at least one node was found.
  if (!nodes.empty()) {
    text += "\nInstances:\n";
    text += build_node_table(build_node_rows(nodes)) + "\n";
  }
  // The join command is shown only when it is present and not empty.
  if (cluster.join_command && !cluster.join_command->empty()) {
    text += fmt::format("\nJoin Command:\n  {}\n", escaped(*cluster.join_command));
  }
  return text + "\n";
}

nlohmann::json info_json(const KubernetesClusterModel& cluster,
                         const std::unordered_map<std::string, std::string>& key_names,
                         const std::vector<ProjectInstance>& nodes, size_t active) {
  // Absent optional strings become JSON null, so those keys are always present.
  auto optional = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  nlohmann::json keys = nlohmann::json::array();
  for (const std::string& qid : cluster.ssh_keys) {
    // JSON keeps names unescaped, since nlohmann::json escapes its strings itself when it writes
    // them.
    keys.push_back({{"qid", qid}, {"name", key_name(key_names, qid)}});
  }
  nlohmann::json document;
  // The status is given as a plain word, while the text output uses a colored status.
  document["cluster"] = {
      {"qid", cluster.qid},
      {"name", cluster.name},
      {"project", cluster.project},
      {"region", cluster.region},
      {"status", status_word(cluster.status)},
      {"kube_host", optional(cluster.kube_host)},
      {"ssh_keys", std::move(keys)},
      {"active_instances", active},
      {"total_instances", cluster.instances.size()},
      {"join_command", optional(cluster.join_command)},
      {"created_at", cluster.created_at},
      {"deleted_at", optional(cluster.deleted_at)},
  };
  document["instances"] = instance_json_objects(nodes);
  return document;
}

}  // namespace

asio::awaitable<CliResult<Unit>> run_k8s_info(K8sCommand::Info options) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};
  auto project = co_await resolve_project(*client, client->project_id);
  if (!project) co_return Err{std::move(project).error()};
  // The picker does not filter to active clusters, so Terminated clusters are offered too.
  ClusterPick pick{"Select cluster to view", false, format_cluster_instance_choices};
  auto cluster = co_await choose_project_cluster(*client, project->qid, std::move(options.cluster),
                                                 std::move(pick));
  if (!cluster) co_return Err{std::move(cluster).error()};
  auto data = co_await fetch_cluster_info_data(*client, project->qid);
  if (!data) co_return Err{std::move(data).error()};

  // If two keys share a QID, the later one's name wins.
  std::unordered_map<std::string, std::string> key_names;
  for (const models::NewSshKeyModel& key : data->keys)
    key_names.insert_or_assign(key.qid, key.name);
  const std::vector<ProjectInstance> nodes =
      select_listed_instances(data->instances, cluster->instances);
  // A node counts as active when its status falls between StatusNew and StatusRunning.
  const size_t active = std::count_if(nodes.begin(), nodes.end(), [](const ProjectInstance& node) {
    return is_active_instance_status(node.instance.status);
  });

  // Both forms get the same nodes and active count, so their figures always agree.
  if (options.json) co_return print_json(info_json(*cluster, key_names, nodes, active));
  write_out(info_text(*cluster, key_names, nodes, active));
  co_return Unit{};
}

}  // namespace corv
