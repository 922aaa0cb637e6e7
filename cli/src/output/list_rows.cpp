/*
 * Turns bid and cluster records into rows of display text and renders them as tables. Each build
 * function maps records one to one through map_records. It escapes control characters in record
 * texts, puts placeholders in for missing data, and takes one clock reading that every row's age
 * uses. The table functions then pass the rows to render_rows, which pairs titles() with each
 * row's cells() by position.
 */
#include "output/list_rows.hpp"

#include <fmt/compile.h>

#include <algorithm>

#include "output/age.hpp"
#include "output/row_table.hpp"
#include "output/status_words.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

// Returns the mapped text for key, or the fallback when the key is absent. Both paths are escaped,
// so a fallback such as a raw user QID has its control characters escaped too.
template <class Map>
std::string lookup_or(const Map& map, const std::string& key, std::string_view fallback) {
  const auto found = map.find(key);
  return found != map.end() ? escape_controls(found->second) : escape_controls(fallback);
}

}  // namespace

const TableRow& BidRow::titles() {
  static const TableRow kTitles = {"Name",      "Instance Type", "Region", "Status",
                                   "Instances", "Created By",    "Age"};
  return kTitles;
}

CellViews<7> BidRow::cells() const {
  return {name, instance_type, region, status, instances, created_by, age};
}

std::vector<BidRow> build_bid_rows(const std::vector<const models::BidModel*>& bids,
                                   const InstanceTypeMap& instance_types,
                                   const NameMap& teammate_names) {
  const Instant now = now_utc();  // one clock for every row: reading it cost more than the row
  return map_records(bids, [&](const models::BidModel* listed) {
    const models::BidModel& bid = *listed;
    const auto type = instance_types.find(bid.instance_type);
    // The Instances cell is the number of instances the bid lists against its requested quantity:
    // two listed of four reads "2/4". The status cell comes coloured from colored_bid_status.
    return BidRow{
        .name = escape_controls(bid.name),
        .instance_type =
            type != instance_types.end() ? escape_controls(type->second.name) : "Unknown",
        .region = bid.region ? escape_controls(*bid.region) : "-",
        .status = colored_bid_status(bid.status),
        .instances = fmt::format(FMT_COMPILE("{}/{}"), bid.instances.size(), bid.instance_quantity),
        .created_by = lookup_or(teammate_names, bid.created_by, bid.created_by),
        .age = format_age(bid.created_at, now),
    };
  });
}

std::string build_bid_table(const std::vector<BidRow>& rows) { return render_rows(rows); }

const TableRow& ClusterRow::titles() {
  static const TableRow kTitles = {"Name", "Project", "Region", "Status", "Active", "Age"};
  return kTitles;
}

CellViews<6> ClusterRow::cells() const { return {name, project, region, status, active, age}; }

std::vector<ClusterRow> build_cluster_rows(
    const std::vector<models::KubernetesClusterModel>& clusters, const NameMap& project_names,
    const std::unordered_set<std::string>& active_instances) {
  // This is the same single clock reading as in build_bid_rows, so every age in the table is
  // measured from one instant.
  const Instant now = now_utc();
  return map_records(clusters, [&](const models::KubernetesClusterModel& cluster) {
    // A QID listed twice counts twice.
    const auto active =
        std::count_if(cluster.instances.begin(), cluster.instances.end(),
                      [&](const std::string& qid) { return active_instances.contains(qid); });
    // With instances [a, b, a] and only a in the active set, the Active cell reads "2".
    return ClusterRow{
        .name = escape_controls(cluster.name),
        .project = lookup_or(project_names, cluster.project, "unknown"),
        .region = escape_controls(cluster.region),
        .status = colored_cluster_status(cluster.status),
        .active = fmt::format("{}", active),
        .age = format_age(cluster.created_at, now),
    };
  });
}

std::string build_cluster_table(const std::vector<ClusterRow>& rows) { return render_rows(rows); }

}  // namespace corv
