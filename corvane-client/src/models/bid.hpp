/*
 * Records for spot bids and auctions. BidModel nests a LaunchSpecificationModel and a BidStatus;
 * GetBidsResponse carries a list of bids with an optional cursor; AuctionModel describes what an
 * instance type offers in a region. Each record has a describe overload that maps JSON keys to
 * members, and BidStatus has an EnumTable that maps each value to its names. Prices stay as
 * strings, so no decimal is rounded through a double.
 */
#pragma once
// Spot bids, how their instances are launched, pages of bids and spot availability.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/enum_table.hpp"

namespace corv::models {

// Declaration order, not the order in which bid lists rank statuses.
enum class BidStatus { Open, Allocated, Preempting, Terminated, Paused };

// Each entry pairs a value with two names. For BidStatus both names are the enumerator's own
// spelling.
template <>
struct EnumTable<BidStatus> {
  static constexpr std::string_view name = "BidStatus";
  // The array size must equal the number of entries, here five, one per enumerator.
  static constexpr std::array<EnumEntry<BidStatus>, 5> entries{{
      {BidStatus::Open, "Open", "Open"},
      {BidStatus::Allocated, "Allocated", "Allocated"},
      {BidStatus::Preempting, "Preempting", "Preempting"},
      {BidStatus::Terminated, "Terminated", "Terminated"},
      {BidStatus::Paused, "Paused", "Paused"},
  }};
};

struct LaunchSpecificationModel {
  // Lists of strings, empty rather than absent when there are none.
  std::vector<std::string> volumes;
  std::vector<std::string> ssh_keys;
  std::optional<std::string> startup_script;
  std::optional<std::string> kubernetes_cluster;
  std::optional<std::string> image_version;
  // A 32-bit count that stays empty when no memory size is held.
  std::optional<std::int32_t> memory_gb;

  bool operator==(const LaunchSpecificationModel&) const = default;
};

constexpr auto describe(json::Tag<LaunchSpecificationModel>) {
  return json::record(
      "LaunchSpecificationModel", json::field("volumes", &LaunchSpecificationModel::volumes),
      json::field("ssh_keys", &LaunchSpecificationModel::ssh_keys),
      json::field("startup_script", &LaunchSpecificationModel::startup_script),
      json::field("kubernetes_cluster", &LaunchSpecificationModel::kubernetes_cluster),
      json::field("image_version", &LaunchSpecificationModel::image_version),
      json::field("memory_gb", &LaunchSpecificationModel::memory_gb));
}

struct BidModel {
  std::string qid;
  std::string name;
  std::string project;
  std::string created_by;
  std::string created_at;
  std::optional<std::string> deactivated_at;
  std::string limit_price;
  // A 32-bit count, zero until decoded.
  std::int32_t instance_quantity = 0;
  std::string instance_type;
  std::optional<std::string> region;
  std::vector<std::string> instances;
  // Decoded through LaunchSpecificationModel's own describe, as a nested object.
  LaunchSpecificationModel launch_specification;
  // Open until decoded.
  BidStatus status = BidStatus::Open;

  bool operator==(const BidModel&) const = default;
};

constexpr auto describe(json::Tag<BidModel>) {
  return json::record(
      "BidModel", json::field("qid", &BidModel::qid), json::field("name", &BidModel::name),
      json::field("project", &BidModel::project), json::field("created_by", &BidModel::created_by),
      json::field("created_at", &BidModel::created_at),
      json::field("deactivated_at", &BidModel::deactivated_at),
      json::field("limit_price", &BidModel::limit_price),
      json::field("instance_quantity", &BidModel::instance_quantity),
      json::field("instance_type", &BidModel::instance_type),
      json::field("region", &BidModel::region), json::field("instances", &BidModel::instances),
      json::field("launch_specification", &BidModel::launch_specification),
      json::field("status", &BidModel::status));
}

struct GetBidsResponse {
  std::vector<BidModel> data;
  // Optional text beside the bids in data.
  std::optional<std::string> next_cursor;

  bool operator==(const GetBidsResponse&) const = default;
};

constexpr auto describe(json::Tag<GetBidsResponse>) {
  return json::record("GetBidsResponse", json::field("data", &GetBidsResponse::data),
                      json::field("next_cursor", &GetBidsResponse::next_cursor));
}

struct AuctionModel {
  std::string qid;
  std::string instance_type;
  std::string region;
  // A 32-bit count, zero until decoded.
  std::int32_t capacity = 0;
  std::string last_instance_price;
  // The lowest allocated price is the optional one; the last instance price is a plain string.
  std::optional<std::string> lowest_allocated_price;
  bool adjustable_memory = false;
  std::optional<std::string> default_image_version;

  bool operator==(const AuctionModel&) const = default;
};

constexpr auto describe(json::Tag<AuctionModel>) {
  return json::record("AuctionModel", json::field("qid", &AuctionModel::qid),
                      json::field("instance_type", &AuctionModel::instance_type),
                      json::field("region", &AuctionModel::region),
                      json::field("capacity", &AuctionModel::capacity),
                      json::field("last_instance_price", &AuctionModel::last_instance_price),
                      json::field("lowest_allocated_price", &AuctionModel::lowest_allocated_price),
                      json::field("adjustable_memory", &AuctionModel::adjustable_memory),
                      json::field("default_image_version", &AuctionModel::default_image_version));
}

}  // namespace corv::models
