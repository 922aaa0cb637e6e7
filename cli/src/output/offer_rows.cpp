/*
 * Joins availability records with their instance types into offers, then renders offers as a short
 * or a detailed table. make_offers keeps availability order. It takes name, QID and hardware
 * figures from the type, and region, prices and capacity from the auction. The two row builders
 * turn each offer into escaped text cells, showing prices as "{price}/hr" and a missing win price
 * as "-".
 */
#include "output/offer_rows.hpp"

#include <fmt/core.h>

#include "output/row_table.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

// The price text goes through escaped and gets "/hr" appended; it is never parsed as a number.
std::string per_hour(const std::string& price) { return fmt::format("{}/hr", escaped(price)); }

// An absent lowest allocated price shows as "-" in both tables.
std::string win_price_cell(const std::optional<std::string>& win_price) {
  return win_price ? per_hour(*win_price) : "-";
}

}  // namespace

std::vector<InstanceTypeOffer> make_offers(const std::vector<models::AuctionModel>& availability,
                                           const InstanceTypeMap& instance_types) {
  std::vector<InstanceTypeOffer> offers;
  // Space is reserved for every record, but records whose type is missing from the map are
  // skipped, so the result can be shorter.
  offers.reserve(availability.size());
  for (const models::AuctionModel& auction : availability) {
    const auto found = instance_types.find(auction.instance_type);
    if (found == instance_types.end()) continue;
    const models::InstanceTypeModel& type = found->second;
    offers.push_back(InstanceTypeOffer{
        .name = type.name,
        .qid = type.qid,
        .gpu_type = type.gpu_type,
        .region = auction.region,
        .spot_price = auction.last_instance_price,
        .win_price = auction.lowest_allocated_price,
        .num_gpus = type.num_gpus,
        .gpu_memory_gb = type.gpu_memory_gb,
        .ram_gb = type.ram_gb,
        .capacity = auction.capacity,
    });
  }
  return offers;
}

const TableRow& InstanceTypeRow::titles() {
  static const TableRow kTitles = {"Name",     "QID",        "GPUs",     "Region",
                                   "Capacity", "Spot Price", "Win Price"};
  return kTitles;
}

// This order must match titles() entry by entry, since render_rows pairs titles and cells only by
// position.
CellViews<7> InstanceTypeRow::cells() const {
  return {name, qid, gpus, region, capacity, spot_price, win_price};
}

const TableRow& InstanceTypeDetailRow::titles() {
  static const TableRow kTitles = {"Name", "QID",    "GPU Type", "GPU Count",  "GPU Mem",
                                   "RAM",  "Region", "Capacity", "Spot Price", "Win Price"};
  return kTitles;
}

CellViews<10> InstanceTypeDetailRow::cells() const {
  return {name, qid, gpu_type, gpu_count, gpu_memory, ram, region, capacity, spot_price, win_price};
}

std::vector<InstanceTypeRow> build_instance_type_rows(
    const std::vector<InstanceTypeOffer>& offers) {
  return map_records(offers, [](const InstanceTypeOffer& offer) {
    // The short table folds count and type into one cell: 8 GPUs of type "X" give "8x X".
    return InstanceTypeRow{
        .name = escape_controls(offer.name),
        .qid = escape_controls(offer.qid),
        .gpus = fmt::format("{}x {}", offer.num_gpus, escaped(offer.gpu_type)),
        .region = escape_controls(offer.region),
        .capacity = fmt::format("{}", offer.capacity),
        .spot_price = per_hour(offer.spot_price),
        .win_price = win_price_cell(offer.win_price),
    };
  });
}

std::vector<InstanceTypeDetailRow> build_instance_type_detail_rows(
    const std::vector<InstanceTypeOffer>& offers) {
  return map_records(offers, [](const InstanceTypeOffer& offer) {
    // The detail table splits that cell into type and count, and adds GPU memory and RAM in whole
    // gigabytes, so 80 reads "80GB".
    return InstanceTypeDetailRow{
        .name = escape_controls(offer.name),
        .qid = escape_controls(offer.qid),
        .gpu_type = escape_controls(offer.gpu_type),
        .gpu_count = fmt::format("{}", offer.num_gpus),
        .gpu_memory = fmt::format("{}GB", offer.gpu_memory_gb),
        .ram = fmt::format("{}GB", offer.ram_gb),
        .region = escape_controls(offer.region),
        .capacity = fmt::format("{}", offer.capacity),
        .spot_price = per_hour(offer.spot_price),
        .win_price = win_price_cell(offer.win_price),
    };
  });
}

std::string build_instance_type_table(const std::vector<InstanceTypeRow>& rows) {
  return render_rows(rows);
}

std::string build_instance_type_detail_table(const std::vector<InstanceTypeDetailRow>& rows) {
  return render_rows(rows);
}

}  // namespace corv
