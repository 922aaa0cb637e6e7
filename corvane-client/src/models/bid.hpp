#pragma once
// Spot bids, their launch specification, pages of bids and spot availability.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/enum_table.hpp"

namespace corv::models {

// Declaration order, not the order in which bid lists rank statuses.
enum class BidStatus { Open, Allocated, Preempting, Terminated, Paused };

template <>
struct EnumTable<BidStatus> {
  static constexpr std::string_view name = "BidStatus";
  static constexpr std::array<EnumEntry<BidStatus>, 5> entries{{
      {BidStatus::Open, "Open", "Open"},
      {BidStatus::Allocated, "Allocated", "Allocated"},
      {BidStatus::Preempting, "Preempting", "Preempting"},
      {BidStatus::Terminated, "Terminated", "Terminated"},
      {BidStatus::Paused, "Paused", "Paused"},
  }};
};

struct LaunchSpecificationModel {
  std::vector<std::string> volumes;
  std::vector<std::string> ssh_keys;
  std::optional<std::string> startup_script;
  std::optional<std::string> kubernetes_cluster;
  std::optional<std::string> image_version;
  std::optional<std::int32_t> memory_gb;

  bool operator==(const LaunchSpecificationModel&) const = default;
};

struct BidModel {
  std::string qid;
  std::string name;
  std::string project;
  std::string created_by;
  std::string created_at;
  std::optional<std::string> deactivated_at;
  std::string limit_price;
  std::int32_t instance_quantity = 0;
  std::string instance_type;
  std::optional<std::string> region;
  std::vector<std::string> instances;
  LaunchSpecificationModel launch_specification;
  BidStatus status = BidStatus::Open;

  bool operator==(const BidModel&) const = default;
};

struct GetBidsResponse {
  std::vector<BidModel> data;
  std::optional<std::string> next_cursor;

  bool operator==(const GetBidsResponse&) const = default;
};

struct AuctionModel {
  std::string qid;
  std::string instance_type;
  std::string region;
  std::int32_t capacity = 0;
  std::string last_instance_price;
  std::optional<std::string> lowest_allocated_price;
  bool adjustable_memory = false;
  std::optional<std::string> default_image_version;

  bool operator==(const AuctionModel&) const = default;
};

}  // namespace corv::models
