#pragma once
// The fixed orders in which lists are shown. Every sort is stable and works in place; timestamps
// are compared as text, never parsed.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "models/bid.hpp"
#include "models/cluster.hpp"
#include "models/instance.hpp"
#include "output/instance_choice.hpp"
#include "output/offer_rows.hpp"

namespace corv {

// Allocated, Open, Preempting, Paused, Terminated; then newest first.
void sort_bids(std::vector<models::BidModel>& bids);
// The same order of records listed in the service's order; the records stay where they are.
std::vector<const models::BidModel*> bid_list_order(
    const std::vector<const models::BidModel*>& bids);
// Newest first; the status plays no part.
void sort_bids_by_age(std::vector<models::BidModel>& bids);
// Available, Pending, Terminated; then newest first.
void sort_clusters(std::vector<models::KubernetesClusterModel>& clusters);
// Name, then region, both in natural order.
void sort_offer_rows(std::vector<InstanceTypeOffer>& offers);
// Name in natural order: the position in this order is an instance's node number.
void sort_bid_instances(std::vector<models::InstanceModel>& instances);
// Component by component, each in byte order.
void sort_key_paths(std::vector<std::filesystem::path>& paths);
// Declaration order of InstanceStatus.
void sort_filtered_statuses(std::vector<models::InstanceStatus>& statuses);
// Byte order, each name once.
void sort_instance_type_names(std::vector<std::string>& names);

// Picker entries by the `created_at` text of the instance each holds, newest first.
void sort_instance_choices(std::vector<InstanceChoice>& choices);

}  // namespace corv
