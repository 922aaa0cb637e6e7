/*
 * The Kubernetes cluster record, its ClusterStatus enum with an EnumTable, and a describe overload
 * that pairs each JSON key with its member. Members such as kube_host, join_command and deleted_at
 * are optional, while ssh_keys and instances are plain vectors and timestamps stay as text.
 */
#pragma once
// Kubernetes clusters.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/enum_table.hpp"

namespace corv::models {

// The ordinal is not the order in which cluster lists rank statuses.
enum class ClusterStatus { Pending, Available, Terminated };

template <>
struct EnumTable<ClusterStatus> {
  // The enum's name as the table gives it.
  static constexpr std::string_view name = "ClusterStatus";
  // Three entries, one per enumerator, each spelled the same in both name columns.
  static constexpr std::array<EnumEntry<ClusterStatus>, 3> entries{{
      {ClusterStatus::Pending, "Pending", "Pending"},
      {ClusterStatus::Available, "Available", "Available"},
      {ClusterStatus::Terminated, "Terminated", "Terminated"},
  }};
};

// A cluster keeps its SSH keys and instances as lists of strings.
struct KubernetesClusterModel {
  std::string qid;
  std::string project;
  std::string name;
  std::string region;
  std::string created_at;
  std::optional<std::string> kube_host;
  std::vector<std::string> ssh_keys;
  std::vector<std::string> instances;
  std::optional<std::string> join_command;
  // Pending until decoded.
  ClusterStatus status = ClusterStatus::Pending;
  // Empty while the record holds no deletion time.
  std::optional<std::string> deleted_at;
  // Kept as text, not parsed into a version number.
  std::string k8s_version;
  // Optional, unlike the plain project and region strings.
  std::optional<std::string> user_qid;

  bool operator==(const KubernetesClusterModel&) const = default;
};

constexpr auto describe(json::Tag<KubernetesClusterModel>) {
  return json::record("KubernetesClusterModel", json::field("qid", &KubernetesClusterModel::qid),
                      json::field("project", &KubernetesClusterModel::project),
                      json::field("name", &KubernetesClusterModel::name),
                      json::field("region", &KubernetesClusterModel::region),
                      json::field("created_at", &KubernetesClusterModel::created_at),
                      json::field("kube_host", &KubernetesClusterModel::kube_host),
                      json::field("ssh_keys", &KubernetesClusterModel::ssh_keys),
                      json::field("instances", &KubernetesClusterModel::instances),
                      json::field("join_command", &KubernetesClusterModel::join_command),
                      json::field("status", &KubernetesClusterModel::status),
                      json::field("deleted_at", &KubernetesClusterModel::deleted_at),
                      json::field("k8s_version", &KubernetesClusterModel::k8s_version),
                      json::field("user_qid", &KubernetesClusterModel::user_qid));
}

}  // namespace corv::models
