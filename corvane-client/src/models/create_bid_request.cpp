/*
 * Builds the create-bid record from the caller's values and turns it into its request body.
 * Strings and lists are moved into the record, and the price becomes dollar text. The body comes
 * from the generic compact JSON writer.
 */
#include "models/create_bid_request.hpp"

#include <fmt/format.h>

#include <utility>

#include "json/compact_writer.hpp"

namespace corv::models {

CreateBidRequest make_create_bid_request(std::string project, std::string region,
                                         std::string instance_type, double price,
                                         std::int32_t instance_quantity, std::string name,
                                         std::vector<std::string> ssh_keys,
                                         std::optional<std::string> kubernetes_cluster) {
  CreateBidRequest request;
  request.project = std::move(project);
  request.region = std::move(region);
  request.instance_type = std::move(instance_type);
  // fmt rounds the exact binary value to nearest, ties to even.
  request.limit_price = fmt::format("${:.2f}", price);
  request.instance_quantity = instance_quantity;
  request.name = std::move(name);
  // Only these two launch settings are set here. The body also carries "volumes":[] from the
  // record's own defaults.
  request.launch_specification.ssh_keys = std::move(ssh_keys);
  request.launch_specification.kubernetes_cluster = std::move(kubernetes_cluster);
  return request;
}

std::string create_bid_request_body(const CreateBidRequest& request) {
  return json::to_compact_json(request);
}

}  // namespace corv::models
