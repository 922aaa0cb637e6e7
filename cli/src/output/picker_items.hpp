#pragma once
// One item text per record for the interactive pickers, in the records' order. Status words are
// plain here.

#include <string>
#include <vector>

#include "models/account.hpp"
#include "models/bid.hpp"
#include "models/cluster.hpp"

namespace corv {

using PickerItems = std::vector<std::string>;

// "{name} | {instance type} | {region or -} | {status} | {listed}/{quantity}"
PickerItems format_bid_summary_choices(const std::vector<models::BidModel>& bids);
// "{name} (project: {project}, region: {region or unknown}, status: {status})"
PickerItems format_bid_choices(const std::vector<models::BidModel>& bids);
// "{name} ({qid})"
PickerItems format_project_choices(const std::vector<models::ProjectModel>& projects);
// "{name} ({region}, {qid})"
PickerItems format_cluster_choices(const std::vector<models::KubernetesClusterModel>& clusters);
// "{name} | {region} | {status} | {kube host or -}"
PickerItems format_cluster_host_choices(
    const std::vector<models::KubernetesClusterModel>& clusters);
// "{name} | {region} | {status} | {listed} instances"
PickerItems format_cluster_instance_choices(
    const std::vector<models::KubernetesClusterModel>& clusters);

}  // namespace corv
