#pragma once
// Timed calls to the service: one client operation per request, one debug line per successful
// request (target `_corv::api`), failures turned into CliError by `to_cli_error`. Paged listings
// follow `next_cursor` until it is absent and return every record in one list.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "models/account.hpp"
#include "models/bid.hpp"
#include "models/cluster.hpp"
#include "models/create_bid_request.hpp"
#include "models/instance.hpp"
#include "output/listed_records.hpp"

namespace corv {

asio::awaitable<CliResult<std::vector<models::ProjectModel>>> list_projects(
    const ApiClient& client);
asio::awaitable<CliResult<std::vector<models::TeammateResponse>>> list_teammates(
    const ApiClient& client);
asio::awaitable<CliResult<InstanceTypeMap>> list_instance_types(const ApiClient& client);
asio::awaitable<CliResult<std::vector<models::AuctionModel>>> list_spot_availability(
    const ApiClient& client);
// Every page; each instance paired with `project` as passed.
asio::awaitable<CliResult<std::vector<ProjectInstance>>> list_instances(const ApiClient& client,
                                                                        std::string project);
asio::awaitable<CliResult<std::vector<models::BidModel>>> find_bids_by_name(const ApiClient& client,
                                                                            std::string name);
asio::awaitable<CliResult<std::vector<models::InstanceModel>>> list_bid_instances(
    const ApiClient& client, std::string project, std::string bid_qid);
// Every page, or exactly one when `limit` is given.
asio::awaitable<CliResult<std::vector<models::BidModel>>> list_bids(
    const ApiClient& client, std::optional<std::string> project, std::optional<std::string> status,
    std::optional<std::int32_t> limit);
// The same listing of every project as list_bids, each page's records in a list of its own.
asio::awaitable<CliResult<std::vector<std::vector<models::BidModel>>>> list_bid_pages(
    const ApiClient& client, std::optional<std::string> status, std::optional<std::int32_t> limit);
asio::awaitable<CliResult<std::vector<models::NewSshKeyModel>>> list_ssh_keys(
    const ApiClient& client, std::string project);
asio::awaitable<CliResult<models::BidModel>> create_bid(const ApiClient& client,
                                                        models::CreateBidRequest request);
asio::awaitable<CliResult<Unit>> cancel_bid(const ApiClient& client, std::string bid_qid);
asio::awaitable<CliResult<models::BidModel>> get_bid(const ApiClient& client, std::string bid_qid);
asio::awaitable<CliResult<std::vector<models::KubernetesClusterModel>>> list_clusters(
    const ApiClient& client, std::string project);
asio::awaitable<CliResult<models::KubernetesClusterModel>> get_cluster(const ApiClient& client,
                                                                       std::string cluster_qid);

// A later record with the same QID replaces the earlier one.
InstanceTypeMap build_instance_type_map(std::vector<models::InstanceTypeModel> types);

struct InstanceTypeData {
  InstanceTypeMap types;
  std::vector<models::AuctionModel> availability;
};
// Both listings at once; the first failure ends the join and abandons the other request.
asio::awaitable<CliResult<InstanceTypeData>> fetch_instance_type_data(const ApiClient& client);

// "1.50s", "456.79ms", "12.00µs", "500.00ns": the largest unit the value reaches, two decimals
// rounded half up.
std::string format_duration(std::chrono::nanoseconds elapsed);

}  // namespace corv
