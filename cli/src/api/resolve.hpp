#pragma once
// Turning the texts a user types into the one project, cluster or bid they stand for.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "models/account.hpp"
#include "models/bid.hpp"
#include "models/cluster.hpp"
#include "models/instance.hpp"

namespace corv {

// A bid with its instances in node order (natural order of their names) and its project.
struct ResolvedBid {
  std::vector<models::InstanceModel> instances;
  models::BidModel bid;
  std::string project;
};

// Exact name or QID; several matches are an error, never a picker.
asio::awaitable<CliResult<models::ProjectModel>> resolve_project(const ApiClient& client,
                                                                 std::string query);
// A QID ("clust_" prefix) through the service, else an exact name within `project`; several
// clusters of that name open a picker.
asio::awaitable<CliResult<models::KubernetesClusterModel>> resolve_cluster(const ApiClient& client,
                                                                           std::string project,
                                                                           std::string cluster);
std::vector<models::KubernetesClusterModel> retain_clusters_named(
    std::vector<models::KubernetesClusterModel> clusters, const std::string& name);
// Prints its progress lines on standard output; several bids of that name open a picker.
asio::awaitable<CliResult<ResolvedBid>> resolve_bid_for_ssh(const ApiClient& client,
                                                            std::string bid);

}  // namespace corv
