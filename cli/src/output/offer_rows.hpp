#pragma once
// Spot offers (an availability record joined with its instance type) and the two tables of
// instance list-types.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/bid.hpp"
#include "output/listed_records.hpp"
#include "text/table.hpp"

namespace corv {

struct InstanceTypeOffer {
  std::string name;
  std::string qid;
  std::string gpu_type;
  std::string region;
  std::string spot_price;                // as received
  std::optional<std::string> win_price;  // as received
  std::int32_t num_gpus = 0;
  std::int32_t gpu_memory_gb = 0;
  std::int32_t ram_gb = 0;
  std::int32_t capacity = 0;

  bool operator==(const InstanceTypeOffer&) const = default;
};

// In the availability records' order; a record whose type is not in the map gives no offer.
std::vector<InstanceTypeOffer> make_offers(const std::vector<models::AuctionModel>& availability,
                                           const InstanceTypeMap& instance_types);

struct InstanceTypeRow {
  std::string name, qid, gpus, region, capacity, spot_price, win_price;

  static const TableRow& titles();
  CellViews<7> cells() const;
};

struct InstanceTypeDetailRow {
  std::string name, qid, gpu_type, gpu_count, gpu_memory, ram, region, capacity, spot_price,
      win_price;

  static const TableRow& titles();
  CellViews<10> cells() const;
};

std::vector<InstanceTypeRow> build_instance_type_rows(const std::vector<InstanceTypeOffer>& offers);
std::vector<InstanceTypeDetailRow> build_instance_type_detail_rows(
    const std::vector<InstanceTypeOffer>& offers);
std::string build_instance_type_table(const std::vector<InstanceTypeRow>& rows);
std::string build_instance_type_detail_table(const std::vector<InstanceTypeDetailRow>& rows);

}  // namespace corv
