/*
 * Declares the instance records the service sends and how each one maps to JSON. Every struct has
 * a describe() overload that pairs JSON keys with member pointers. InstanceStatus is read and
 * written through an EnumTable that gives each enumerator two spellings. GetInstancesResponse
 * wraps one page of InstanceModel records with an optional cursor, and InstanceTypeModel describes
 * a machine type by counts and names.
 */
#pragma once
// Instances, pages of instances and instance types.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/enum_table.hpp"

namespace corv::models {

// The order is part of the contract: callers test `status <= InstanceStatus::StatusRunning`.
enum class InstanceStatus {
  // Values are ordered as declared, so `status <= StatusRunning` holds for the six values from
  // StatusNew to StatusRunning. Placing a new enumerator among them changes what that test
  // accepts.
  StatusNew,
  StatusConfirmed,
  StatusScheduled,
  StatusInitializing,
  StatusStarting,
  StatusRunning,
  StatusStopping,
  StatusStopped,
  StatusTerminated,
  StatusRelocating,
  StatusPreempting,
  StatusPreempted,
  StatusReplaced,
  StatusPaused,
  // Each enumerator needs its own row in the table below, and the table's size of 15 must grow
  // with this list.
  StatusError,
};

template <>
struct EnumTable<InstanceStatus> {
  static constexpr std::string_view name = "InstanceStatus";
  // There is one row per enumerator, in declaration order: the enumerator, its upper-case form and
  // its own name.
  static constexpr std::array<EnumEntry<InstanceStatus>, 15> entries{{
      {InstanceStatus::StatusNew, "STATUS_NEW", "StatusNew"},
      {InstanceStatus::StatusConfirmed, "STATUS_CONFIRMED", "StatusConfirmed"},
      {InstanceStatus::StatusScheduled, "STATUS_SCHEDULED", "StatusScheduled"},
      {InstanceStatus::StatusInitializing, "STATUS_INITIALIZING", "StatusInitializing"},
      {InstanceStatus::StatusStarting, "STATUS_STARTING", "StatusStarting"},
      {InstanceStatus::StatusRunning, "STATUS_RUNNING", "StatusRunning"},
      {InstanceStatus::StatusStopping, "STATUS_STOPPING", "StatusStopping"},
      {InstanceStatus::StatusStopped, "STATUS_STOPPED", "StatusStopped"},
      {InstanceStatus::StatusTerminated, "STATUS_TERMINATED", "StatusTerminated"},
      {InstanceStatus::StatusRelocating, "STATUS_RELOCATING", "StatusRelocating"},
      {InstanceStatus::StatusPreempting, "STATUS_PREEMPTING", "StatusPreempting"},
      {InstanceStatus::StatusPreempted, "STATUS_PREEMPTED", "StatusPreempted"},
      {InstanceStatus::StatusReplaced, "STATUS_REPLACED", "StatusReplaced"},
      {InstanceStatus::StatusPaused, "STATUS_PAUSED", "StatusPaused"},
      {InstanceStatus::StatusError, "STATUS_ERROR", "StatusError"},
  }};
};

struct InstanceModel {
  std::string qid;
  std::string name;
  std::string project;
  std::string created_at;
  std::string created_by;
  std::string instance_type;
  // The members from region on are optional. With the compact writer, an empty optional writes no
  // key at all.
  std::optional<std::string> region;
  std::optional<std::string> bid;
  std::optional<std::string> reservation;
  std::optional<std::string> ssh_destination;
  std::optional<std::string> private_ip;
  // Defaults to StatusNew, the lowest value, so a default record passes a `<= StatusRunning` test.
  InstanceStatus status = InstanceStatus::StatusNew;

  bool operator==(const InstanceModel&) const = default;
};

constexpr auto describe(json::Tag<InstanceModel>) {
  // Names all 12 members, each under its own name as key. The order here is the key order the
  // compact writer uses.
  return json::record(
      "InstanceModel", json::field("qid", &InstanceModel::qid),
      json::field("name", &InstanceModel::name), json::field("project", &InstanceModel::project),
      json::field("created_at", &InstanceModel::created_at),
      json::field("created_by", &InstanceModel::created_by),
      json::field("instance_type", &InstanceModel::instance_type),
      json::field("region", &InstanceModel::region), json::field("bid", &InstanceModel::bid),
      json::field("reservation", &InstanceModel::reservation),
      json::field("ssh_destination", &InstanceModel::ssh_destination),
      json::field("private_ip", &InstanceModel::private_ip),
      json::field("status", &InstanceModel::status));
}

struct GetInstancesResponse {
  std::vector<InstanceModel> data;
  // The only optional member here. The data vector may be empty.
  std::optional<std::string> next_cursor;

  bool operator==(const GetInstancesResponse&) const = default;
};

constexpr auto describe(json::Tag<GetInstancesResponse>) {
  return json::record("GetInstancesResponse", json::field("data", &GetInstancesResponse::data),
                      json::field("next_cursor", &GetInstancesResponse::next_cursor));
}

struct InstanceTypeModel {
  std::string qid;
  std::string name;
  // Counts are signed 32-bit and start at zero, so a value past 2147483647 cannot be held.
  std::int32_t num_cpus = 0;
  std::string cpu_type;
  std::int32_t ram_gb = 0;
  std::int32_t num_gpus = 0;
  std::string gpu_type;
  std::int32_t gpu_memory_gb = 0;
  std::string gpu_socket;
  std::int32_t local_storage_gb = 0;
  // The only optional member of this record.
  std::optional<std::string> network_type;
  std::int32_t ib_count = 0;
  std::int32_t bridge_count = 0;

  bool operator==(const InstanceTypeModel&) const = default;
};

constexpr auto describe(json::Tag<InstanceTypeModel>) {
  // Lists all 13 members under their own names, in declaration order.
  return json::record("InstanceTypeModel", json::field("qid", &InstanceTypeModel::qid),
                      json::field("name", &InstanceTypeModel::name),
                      json::field("num_cpus", &InstanceTypeModel::num_cpus),
                      json::field("cpu_type", &InstanceTypeModel::cpu_type),
                      json::field("ram_gb", &InstanceTypeModel::ram_gb),
                      json::field("num_gpus", &InstanceTypeModel::num_gpus),
                      json::field("gpu_type", &InstanceTypeModel::gpu_type),
                      json::field("gpu_memory_gb", &InstanceTypeModel::gpu_memory_gb),
                      json::field("gpu_socket", &InstanceTypeModel::gpu_socket),
                      json::field("local_storage_gb", &InstanceTypeModel::local_storage_gb),
                      json::field("network_type", &InstanceTypeModel::network_type),
                      json::field("ib_count", &InstanceTypeModel::ib_count),
                      json::field("bridge_count", &InstanceTypeModel::bridge_count));
}

}  // namespace corv::models
