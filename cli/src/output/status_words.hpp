#pragma once
// Bid and cluster status words wrapped in ANSI colours. The sequences are written whether or not
// the output is a terminal; picker items and JSON values use the plain word instead.

#include <string>
#include <string_view>

#include "models/bid.hpp"
#include "models/cluster.hpp"
#include "models/instance.hpp"

namespace corv {

std::string colored_bid_status(models::BidStatus status);
std::string colored_cluster_status(models::ClusterStatus status);

// The plain words: the enumerations' case names ("Allocated", "Available", "StatusRunning").
inline std::string_view status_word(models::BidStatus status) { return models::case_name(status); }
inline std::string_view status_word(models::ClusterStatus status) {
  return models::case_name(status);
}
inline std::string_view status_word(models::InstanceStatus status) {
  return models::case_name(status);
}

}  // namespace corv
