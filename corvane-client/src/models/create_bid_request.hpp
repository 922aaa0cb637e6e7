#pragma once
// The one request body the client sends: a new spot bid.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Fills the launch specification as a new bid wants it; the price becomes "$" and two decimals.
CreateBidRequest make_create_bid_request(std::string project, std::string region,
                                         std::string instance_type, double price,
                                         std::int32_t instance_quantity, std::string name,
                                         std::vector<std::string> ssh_keys,
                                         std::optional<std::string> kubernetes_cluster);

}  // namespace corv::models
