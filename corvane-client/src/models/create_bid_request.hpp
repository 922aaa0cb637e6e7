#pragma once
// The one request body the client sends: a new spot bid.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/bid.hpp"

namespace corv::models {

struct CreateBidRequest {
  std::string project;
  std::string region;
  std::string instance_type;
  std::string limit_price;
  std::int32_t instance_quantity = 0;
  std::string name;
  LaunchSpecificationModel launch_specification;

  bool operator==(const CreateBidRequest&) const = default;
};

constexpr auto describe(json::Tag<CreateBidRequest>) {
  return json::record("CreateBidRequest", json::field("project", &CreateBidRequest::project),
                      json::field("region", &CreateBidRequest::region),
                      json::field("instance_type", &CreateBidRequest::instance_type),
                      json::field("limit_price", &CreateBidRequest::limit_price),
                      json::field("instance_quantity", &CreateBidRequest::instance_quantity),
                      json::field("name", &CreateBidRequest::name),
                      json::field("launch_specification", &CreateBidRequest::launch_specification));
}

// Fills the launch settings as a new bid wants them; the price becomes "$" and two decimals.
CreateBidRequest make_create_bid_request(std::string project, std::string region,
                                         std::string instance_type, double price,
                                         std::int32_t instance_quantity, std::string name,
                                         std::vector<std::string> ssh_keys,
                                         std::optional<std::string> kubernetes_cluster);

// Compact JSON, keys in declaration order, absent optionals left out.
std::string create_bid_request_body(const CreateBidRequest& request);

}  // namespace corv::models
