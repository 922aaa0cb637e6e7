/*
 * Puts bid, cluster, offer, instance, path, status and name lists in their shown orders. For bids
 * and clusters, newest_order ranks each status and passes created_at to newest_positions, which
 * returns a permutation of indices. move_into_order or bid_list_order then applies that
 * permutation. The other lists are sorted directly with std::stable_sort, except type names, which
 * are sorted and then deduplicated.
 */
#include "output/sort_orders.hpp"

#include <cstdint>
#include <type_traits>

#include "output/natural_order.hpp"
#include "output/newest_order.hpp"

namespace corv {

namespace {

// Rank 0 sorts first, so Allocated bids lead and Terminated ones trail; a value outside the five
// cases falls through to 5 and sorts after all of them.
int bid_status_rank(models::BidStatus status) {
  switch (status) {
    case models::BidStatus::Allocated:
      return 0;
    case models::BidStatus::Open:
      return 1;
    case models::BidStatus::Preempting:
      return 2;
    case models::BidStatus::Paused:
      return 3;
    case models::BidStatus::Terminated:
      return 4;
  }
  return 5;
}

// Same scheme for clusters: Available is 0 through Terminated at 2, and any other value is 3,
// last.
int cluster_status_rank(models::ClusterStatus status) {
  switch (status) {
    case models::ClusterStatus::Available:
      return 0;
    case models::ClusterStatus::Pending:
      return 1;
    case models::ClusterStatus::Terminated:
      return 2;
  }
  return 3;
}

// Positions of `records` by status rank ascending (no rank when `rank` is null), then created_at
// descending as text, then the service's order. `records[i]` or `*records[i]` is a record.
template <class Record, class Records>
std::vector<std::uint32_t> newest_order(const Records& records,
                                        int (*rank)(decltype(Record::status))) {
  // Lets one template take both pointers (bid_list_order), which are dereferenced, and owned
  // records (sort_bids), which are indexed directly.
  const auto at = [&](std::size_t index) -> const Record& {
    if constexpr (std::is_pointer_v<typename Records::value_type>) {
      return *records[index];
    } else {
      return records[index];
    }
  };
  // With a null rank every record gets 0, so only created_at and the service's order decide.
  return newest_positions(
      records.size(), [&](std::size_t index) -> const std::string& { return at(index).created_at; },
      [&](std::size_t index) { return rank ? rank(at(index).status) : 0; });
}

// Puts `records` in `order`, moving each record once.
template <class Record>
void move_into_order(std::vector<Record>& records, const std::vector<std::uint32_t>& order) {
  // `order` must name each index of `records` once; the old vector, holding only moved-from
  // records, is destroyed when `sorted` replaces it.
  std::vector<Record> sorted;
  sorted.reserve(records.size());
  for (std::uint32_t index : order) sorted.push_back(std::move(records[index]));
  records = std::move(sorted);
}

}  // namespace

std::vector<const models::BidModel*> bid_list_order(
    const std::vector<const models::BidModel*>& bids) {
  // The caller's vector is left untouched: positions {2, 0, 1} give {bids[2], bids[0], bids[1]}.
  std::vector<const models::BidModel*> order;
  order.reserve(bids.size());
  for (std::uint32_t index : newest_order<models::BidModel>(bids, bid_status_rank)) {
    order.push_back(bids[index]);
  }
  return order;
}

void sort_bids(std::vector<models::BidModel>& bids) {
  move_into_order(bids, newest_order<models::BidModel>(bids, bid_status_rank));
}

void sort_bids_by_age(std::vector<models::BidModel>& bids) {
  move_into_order(bids, newest_order<models::BidModel>(bids, nullptr));
}

void sort_clusters(std::vector<models::KubernetesClusterModel>& clusters) {
  move_into_order(clusters,
                  newest_order<models::KubernetesClusterModel>(clusters, cluster_status_rank));
}

void sort_offer_rows(std::vector<InstanceTypeOffer>& offers) {
  std::stable_sort(offers.begin(), offers.end(),
                   [](const InstanceTypeOffer& a, const InstanceTypeOffer& b) {
                     // The region decides only when names tie; rows equal in both keep their input
                     // order, since the sort is stable.
                     const std::weak_ordering by_name = compare_natural(a.name, b.name);
                     if (by_name != 0) return by_name < 0;
                     return compare_natural(a.region, b.region) < 0;
                   });
}

void sort_bid_instances(std::vector<models::InstanceModel>& instances) {
  std::stable_sort(instances.begin(), instances.end(),
                   [](const models::InstanceModel& a, const models::InstanceModel& b) {
                     // Stable, so names that compare equal keep their input order.
                     return compare_natural(a.name, b.name) < 0;
                   });
}

void sort_key_paths(std::vector<std::filesystem::path>& paths) {
  // path::compare goes element by element, each compared as bytes.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::filesystem::path& a, const std::filesystem::path& b) {
                     return a.compare(b) < 0;
                   });
}

void sort_filtered_statuses(std::vector<models::InstanceStatus>& statuses) {
  std::stable_sort(statuses.begin(), statuses.end());
}

void sort_instance_choices(std::vector<InstanceChoice>& choices) {
  std::stable_sort(choices.begin(), choices.end(),
                   [](const InstanceChoice& a, const InstanceChoice& b) {
                     // Plain `>` compares bytes, so newer sorts first only when every stamp has
                     // the same fixed-width layout; equal stamps keep their order.
                     return a.entry.instance.created_at > b.entry.instance.created_at;
                   });
}

void sort_instance_type_names(std::vector<std::string>& names) {
  // std::unique drops only adjacent repeats, hence the sort first: {"b","a","b"} becomes
  // {"a","b","b"}, then {"a","b"}.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace corv
