/*
 * Formats bids, projects and clusters as one-line picker items, one per record in input order, via
 * map_records. Record texts such as names, regions and QIDs go through escaped, while status words
 * and counts go in directly. An absent optional takes a placeholder, "-" or "unknown" depending on
 * the picker.
 */
#include "output/picker_items.hpp"

#include <fmt/core.h>

#include "output/row_table.hpp"
#include "output/status_words.hpp"
#include "text/text_forms.hpp"

namespace corv {

PickerItems format_bid_summary_choices(const std::vector<models::BidModel>& bids) {
  return map_records(bids, [](const models::BidModel& bid) {
    // The last field is the number of instances listed on the bid against its requested quantity:
    // two listed of four reads "2/4".
    return fmt::format("{} | {} | {} | {} | {}/{}", escaped(bid.name), escaped(bid.instance_type),
                       escaped(bid.region.value_or("-")), status_word(bid.status),
                       bid.instances.size(), bid.instance_quantity);
  });
}

PickerItems format_bid_choices(const std::vector<models::BidModel>& bids) {
  return map_records(bids, [](const models::BidModel& bid) {
    // Here a missing region reads "unknown", unlike the summary form's "-".
    return fmt::format("{} (project: {}, region: {}, status: {})", escaped(bid.name),
                       escaped(bid.project), escaped(bid.region.value_or("unknown")),
                       status_word(bid.status));
  });
}

PickerItems format_project_choices(const std::vector<models::ProjectModel>& projects) {
  return map_records(projects, [](const models::ProjectModel& project) {
    return fmt::format("{} ({})", escaped(project.name), escaped(project.qid));
  });
}

PickerItems format_cluster_choices(const std::vector<models::KubernetesClusterModel>& clusters) {
  return map_records(clusters, [](const models::KubernetesClusterModel& cluster) {
    return fmt::format("{} ({}, {})", escaped(cluster.name), escaped(cluster.region),
                       escaped(cluster.qid));
  });
}

PickerItems format_cluster_host_choices(
    const std::vector<models::KubernetesClusterModel>& clusters) {
  return map_records(clusters, [](const models::KubernetesClusterModel& cluster) {
    // A cluster without a kube host shows "-" in the last field.
    return fmt::format("{} | {} | {} | {}", escaped(cluster.name), escaped(cluster.region),
                       status_word(cluster.status), escaped(cluster.kube_host.value_or("-")));
  });
}

PickerItems format_cluster_instance_choices(
    const std::vector<models::KubernetesClusterModel>& clusters) {
  return map_records(clusters, [](const models::KubernetesClusterModel& cluster) {
    // This counts every listed instance QID, repeats included, unlike the cluster table's Active
    // column, which counts only those in the active set.
    return fmt::format("{} | {} | {} | {} instances", escaped(cluster.name),
                       escaped(cluster.region), status_word(cluster.status),
                       cluster.instances.size());
  });
}

}  // namespace corv
