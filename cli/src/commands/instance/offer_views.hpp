#pragma once
// What `instance list-types` makes of the availability records and the instance types.

#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "models/bid.hpp"
#include "output/listed_records.hpp"

namespace corv {

// The records of exactly that region (byte for byte), in order.
void retain_offers_in_region(std::vector<models::AuctionModel>& availability,
                             std::string_view region);

// One object per record whose type is known, in the records' order.
nlohmann::json list_type_json_objects(const std::vector<models::AuctionModel>& availability,
                                      const InstanceTypeMap& instance_types);

}  // namespace corv
