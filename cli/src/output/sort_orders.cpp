#include "output/sort_orders.hpp"

#include "output/natural_order.hpp"

namespace corv {

namespace {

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

// Records are large: the sort moves pointers, and each record moves once at the end.
template <class Record, class Less>
void stable_sort_records(std::vector<Record>& records, Less less) {
  std::vector<Record*> order;
  order.reserve(records.size());
  for (Record& record : records) order.push_back(&record);
  std::stable_sort(order.begin(), order.end(),
                   [&](const Record* a, const Record* b) { return less(*a, *b); });
  std::vector<Record> sorted;
  sorted.reserve(records.size());
  for (Record* record : order) sorted.push_back(std::move(*record));
  records = std::move(sorted);
}

// Status rank ascending, then created_at descending as text.
template <class Record, class Rank>
void sort_by_rank_then_newest(std::vector<Record>& records, Rank rank) {
  stable_sort_records(records, [&](const Record& a, const Record& b) {
    const int rank_a = rank(a.status);
    const int rank_b = rank(b.status);
    if (rank_a != rank_b) return rank_a < rank_b;
    return a.created_at > b.created_at;
  });
}

}  // namespace

void sort_bids(std::vector<models::BidModel>& bids) {
  sort_by_rank_then_newest(bids, bid_status_rank);
}

void sort_bids_by_age(std::vector<models::BidModel>& bids) {
  stable_sort_records(bids, [](const models::BidModel& a, const models::BidModel& b) {
    return a.created_at > b.created_at;
  });
}

void sort_clusters(std::vector<models::KubernetesClusterModel>& clusters) {
  sort_by_rank_then_newest(clusters, cluster_status_rank);
}

void sort_offer_rows(std::vector<InstanceTypeOffer>& offers) {
  std::stable_sort(offers.begin(), offers.end(),
                   [](const InstanceTypeOffer& a, const InstanceTypeOffer& b) {
                     const std::weak_ordering by_name = compare_natural(a.name, b.name);
                     if (by_name != 0) return by_name < 0;
                     return compare_natural(a.region, b.region) < 0;
                   });
}

void sort_bid_instances(std::vector<models::InstanceModel>& instances) {
  std::stable_sort(instances.begin(), instances.end(),
                   [](const models::InstanceModel& a, const models::InstanceModel& b) {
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
                     return a.entry.instance.created_at > b.entry.instance.created_at;
                   });
}

void sort_instance_type_names(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace corv
