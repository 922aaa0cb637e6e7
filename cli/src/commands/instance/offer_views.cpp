/*
 * Turns availability records into what `instance list-types` shows: a region filter applied in
 * place, and JSON objects built from offers joined with their instance types.
 */
#include "commands/instance/offer_views.hpp"

#include <nlohmann/json.hpp>

#include "output/offer_rows.hpp"

namespace corv {

void retain_offers_in_region(std::vector<models::AuctionModel>& availability,
                             std::string_view region) {
  // erase_if removes the records in place and keeps the order of the rest; the comparison is
  // exact, with no case folding.
  std::erase_if(availability,
                [&](const models::AuctionModel& record) { return record.region != region; });
}

nlohmann::json list_type_json_objects(const std::vector<models::AuctionModel>& availability,
                                      const InstanceTypeMap& instance_types) {
  nlohmann::json array = nlohmann::json::array();
  // make_offers does the join with the instance types, so records with no known type produce no
  // object.
  for (const InstanceTypeOffer& offer : make_offers(availability, instance_types)) {
    // nlohmann::json keeps object keys sorted, so they are output alphabetically whatever order
    // they are listed in here.
    nlohmann::json object = {
        {"capacity", offer.capacity},
        {"gpu_count", offer.num_gpus},
        {"gpu_memory_gb", offer.gpu_memory_gb},
        {"gpu_type", offer.gpu_type},
        {"name", offer.name},
        {"qid", offer.qid},
        {"ram_gb", offer.ram_gb},
        {"region", offer.region},
        {"spot_price", offer.spot_price},
        {"win_price", offer.win_price ? nlohmann::json(*offer.win_price) : nlohmann::json()},
    };
    array.push_back(std::move(object));
  }
  return array;
}

}  // namespace corv
