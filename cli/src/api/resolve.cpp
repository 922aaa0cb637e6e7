/*
 * Turns user-typed texts into one project, cluster or bid through list and get calls on the
 * client. Projects never prompt: a unique QID wins, otherwise the matches by name or QID must
 * number exactly one. A cluster with the "clust_" prefix is fetched directly; otherwise the
 * project's clusters are filtered by exact name. Bids are found by name and then have their
 * instances fetched and sorted. Clusters and bids open pick_one when several share the name, and
 * pick_one wraps any prompt failure with one context message.
 */
#include "api/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/calls.hpp"
#include "output/picker_items.hpp"
#include "output/sort_orders.hpp"
#include "util/output.hpp"
#include "terminal/prompt.hpp"
#include "text/text_forms.hpp"

namespace corv {
namespace {

// The index of the item the user picks; no item is preset.
asio::awaitable<CliResult<std::size_t>> pick_one(std::string prompt, PickerItems items) {
  SelectOptions options;
  options.prompt = std::move(prompt);
  options.items = std::move(items);
  auto chosen = co_await prompt_select(std::move(options));
  // A failed or unavailable prompt becomes an error; no default item is ever chosen.
  if (!chosen) {
    co_return Err{CliError::context("Failed to get user selection", std::move(chosen).error())};
  }
  co_return *chosen;
}

}  // namespace

asio::awaitable<CliResult<models::ProjectModel>> resolve_project(const ApiClient& client,
                                                                 std::string query) {
  auto projects = co_await list_projects(client);
  if (!projects) co_return Err{std::move(projects).error()};
  if (projects->empty()) co_return cli_error("No projects found for this account");
  // A QID names one project; another project merely named like it must not shadow it.
  const auto by_qid = [&](const auto& project) { return project.qid == query; };
  // Example: for projects {qid "p1", name "a"} and {qid "p2", name "p1"} with the query "p1",
  // there is one QID match, so the first project is returned. The filtering below would have seen
  // two matches.
  if (std::count_if(projects->begin(), projects->end(), by_qid) == 1) {
    co_return std::move(*std::find_if(projects->begin(), projects->end(), by_qid));
  }
  std::vector<models::ProjectModel> kept;
  for (auto& project : *projects) {
    // Exact, case-sensitive names; QID matches only reach this point when several projects share
    // that QID.
    if (project.name == query || project.qid == query) kept.push_back(std::move(project));
  }
  if (kept.empty()) co_return cli_error(fmt::format("Project '{}' not found", escaped(query)));
  if (kept.size() > 1) {
    co_return cli_error(
        fmt::format("Multiple projects match '{}', use QID to disambiguate", escaped(query)));
  }
  co_return std::move(kept.front());
}

std::vector<models::KubernetesClusterModel> retain_clusters_named(
    std::vector<models::KubernetesClusterModel> clusters, const std::string& name) {
  // Keeps the clusters whose name matches exactly, case-sensitively, in listing order.
  std::erase_if(clusters, [&](const auto& cluster) { return cluster.name != name; });
  return clusters;
}

asio::awaitable<CliResult<models::KubernetesClusterModel>> resolve_cluster(const ApiClient& client,
                                                                           std::string project,
                                                                           std::string cluster) {
  // The prefix alone decides, so a cluster named "clust_..." is looked up as a QID, and `project`
  // goes unused.
  if (cluster.starts_with("clust_")) co_return co_await get_cluster(client, std::move(cluster));
  auto listed = co_await list_clusters(client, std::move(project));
  if (!listed) co_return Err{std::move(listed).error()};
  auto named = retain_clusters_named(std::move(listed).value(), cluster);
  if (named.empty()) co_return cli_error(fmt::format("Cluster '{}' not found", escaped(cluster)));
  if (named.size() == 1) co_return std::move(named.front());
  print_out("Found {} clusters with name '{}':\n", named.size(), escaped(cluster));
  auto chosen = co_await pick_one("Select cluster", format_cluster_choices(named));
  if (!chosen) co_return Err{std::move(chosen).error()};
  // at() throws if the picker returns an index outside the list.
  co_return std::move(named.at(*chosen));
}

asio::awaitable<CliResult<ResolvedBid>> resolve_bid_for_ssh(const ApiClient& client,
                                                            std::string bid) {
  print_out("Looking for bid '{}'...\n", escaped(bid));
  auto bids = co_await find_bids_by_name(client, bid);
  if (!bids) co_return Err{std::move(bids).error()};
  if (bids->empty()) co_return cli_error(fmt::format("Bid '{}' not found", escaped(bid)));
  // With a single bid, index 0 picks it without a prompt.
  std::size_t index = 0;
  if (bids->size() > 1) {
    print_out("Found {} bids with name '{}':\n", bids->size(), escaped(bid));
    auto chosen = co_await pick_one("Select which bid to connect to", format_bid_choices(*bids));
    if (!chosen) co_return Err{std::move(chosen).error()};
    index = *chosen;
  }
  models::BidModel found = std::move(bids->at(index));
  print_out("Found bid '{}' (QID: {}) in project '{}'\n", escaped(found.name), escaped(found.qid),
            escaped(found.project));
  print_out("Fetching instances for this bid...\n");
  // Instances are listed under the bid's own project, not the client's configured project_id.
  auto instances = co_await list_bid_instances(client, found.project, found.qid);
  if (!instances) co_return Err{std::move(instances).error()};
  if (instances->empty()) {
    co_return cli_error(
        fmt::format("No instances found for bid '{}'. The bid may not have any instances yet.",
                    escaped(found.name)));
  }
  sort_bid_instances(*instances);
  print_out("Found {} instance(s) for bid '{}'\n", instances->size(), escaped(found.name));
  // Copied first: the braced initializer moves `found` into the bid member before the project
  // member is built, so reading found.project there would see a moved-from string.
  std::string project = found.project;
  co_return ResolvedBid{std::move(instances).value(), std::move(found), std::move(project)};
}

}  // namespace corv
