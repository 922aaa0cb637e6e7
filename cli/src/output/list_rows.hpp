#pragma once
// Rows of the bid table (instance list) and the cluster table (k8s list).

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "models/bid.hpp"
#include "models/cluster.hpp"
#include "output/listed_records.hpp"
#include "text/table.hpp"

namespace corv {

// Key to display name (user QID to user name, project QID to project name).
using NameMap = std::unordered_map<std::string, std::string>;

struct BidRow {
  std::string name;
  std::string instance_type;  // "Unknown" when the type is not listed
  std::string region;         // "-" when absent
  std::string status;         // coloured
  std::string instances;      // "{listed}/{quantity}"
  std::string created_by;     // the teammate's name, else the raw user QID
  std::string age;

  static const TableRow& titles();
  CellViews<7> cells() const;
};

// One row per bid, in the order given.
std::vector<BidRow> build_bid_rows(const std::vector<const models::BidModel*>& bids,
                                   const InstanceTypeMap& instance_types,
                                   const NameMap& teammate_names);
std::string build_bid_table(const std::vector<BidRow>& rows);

struct ClusterRow {
  std::string name;
  std::string project;  // "unknown" when the project is not in the map
  std::string region;
  std::string status;  // coloured
  std::string active;  // listed instances that are in the active set
  std::string age;

  static const TableRow& titles();
  CellViews<6> cells() const;
};

std::vector<ClusterRow> build_cluster_rows(
    const std::vector<models::KubernetesClusterModel>& clusters, const NameMap& project_names,
    const std::unordered_set<std::string>& active_instances);
std::string build_cluster_table(const std::vector<ClusterRow>& rows);

}  // namespace corv
