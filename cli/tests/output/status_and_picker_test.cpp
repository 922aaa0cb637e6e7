/*
 * Tests the status words and the picker lines. Coloured statuses wrap the word in an ANSI colour
 * code followed by a reset. Each format_*_choices call turns a list of models into one display
 * line per record, in input order. Expected lines carry values the fixture fills in, such as
 * it_h100, proj_1, us-east-1 and clust_<name>.
 */
#include <gtest/gtest.h>

#include "output/picker_items.hpp"
#include "output/status_words.hpp"
#include "records_fixture.hpp"

namespace corv {
namespace {

using models::BidStatus;
using models::ClusterStatus;

// The colours are 32 (green) for Allocated and Available and 33 (yellow) for Open, Preempting and
// Pending. Terminated gets 31 (red) and Paused 35 (magenta). status_word gives the plain
// enumerator name with no colour.
TEST(ColoredStatus, EveryWordAndColour) {
  EXPECT_EQ(colored_bid_status(BidStatus::Open), "\x1b[33mOpen\x1b[0m");
  EXPECT_EQ(colored_bid_status(BidStatus::Allocated), "\x1b[32mAllocated\x1b[0m");
  EXPECT_EQ(colored_bid_status(BidStatus::Preempting), "\x1b[33mPreempting\x1b[0m");
  EXPECT_EQ(colored_bid_status(BidStatus::Terminated), "\x1b[31mTerminated\x1b[0m");
  EXPECT_EQ(colored_bid_status(BidStatus::Paused), "\x1b[35mPaused\x1b[0m");
  EXPECT_EQ(colored_cluster_status(ClusterStatus::Pending), "\x1b[33mPending\x1b[0m");
  EXPECT_EQ(colored_cluster_status(ClusterStatus::Available), "\x1b[32mAvailable\x1b[0m");
  EXPECT_EQ(colored_cluster_status(ClusterStatus::Terminated), "\x1b[31mTerminated\x1b[0m");
  EXPECT_EQ(status_word(models::InstanceStatus::StatusRunning), "StatusRunning");
}

// The summary field "3/4" is three instance ids out of a quantity of 4. A missing region shows as
// "-" in the summary form and as "unknown" in the descriptive form. An empty input gives no lines.
TEST(PickerItems, BidFormatters) {
  auto with_region = testing::bid("train", BidStatus::Allocated, "2025-01-01T00:00:00Z");
  with_region.region = "us-east-1";
  with_region.instances = {"i1", "i2", "i3"};
  with_region.instance_quantity = 4;
  auto without_region = testing::bid("dev", BidStatus::Terminated, "2025-01-01T00:00:00Z");
  without_region.instance_quantity = 2;
  const std::vector<models::BidModel> bids = {with_region, without_region};

  EXPECT_EQ(format_bid_summary_choices(bids),
            (PickerItems{"train | it_h100 | us-east-1 | Allocated | 3/4",
                         "dev | it_h100 | - | Terminated | 0/2"}));
  EXPECT_EQ(format_bid_choices(bids),
            (PickerItems{"train (project: proj_1, region: us-east-1, status: Allocated)",
                         "dev (project: proj_1, region: unknown, status: Terminated)"}));
  EXPECT_TRUE(format_bid_choices({}).empty());
}

TEST(PickerItems, ServiceTextHasItsControlCharactersEscaped) {
  auto bid = testing::bid("a\nb", BidStatus::Open, "2025-01-01T00:00:00Z");
  bid.project = "p\x1b[2J";
  EXPECT_EQ(format_bid_choices({bid}),
            PickerItems{"a\\u{a}b (project: p\\u{1b}[2J, region: unknown, status: Open)"});
  EXPECT_EQ(format_bid_summary_choices({bid}), PickerItems{"a\\u{a}b | it_h100 | - | Open | 0/1"});
  // Project entries are given as id, name and creation time, and are shown as "name (id)".
  EXPECT_EQ(format_project_choices({{"proj_1", "R\x1b]0;t\a", "2025-01-01T00:00:00Z"}}),
            PickerItems{"R\\u{1b}]0;t\\u{7} (proj_1)"});
  auto cluster = testing::cluster("c\t", ClusterStatus::Available, "2025-01-01T00:00:00Z");
  EXPECT_EQ(format_cluster_choices({cluster}), PickerItems{"c\\u{9} (us-east-1, clust_c\\u{9})"});
  EXPECT_EQ(format_cluster_host_choices({cluster}),
            PickerItems{"c\\u{9} | us-east-1 | Available | -"});
  EXPECT_EQ(format_cluster_instance_choices({cluster}),
            PickerItems{"c\\u{9} | us-east-1 | Available | 0 instances"});
}

// The host column shows kube_host where it is set and "-" otherwise. The instance count is the
// number of instance ids.
TEST(PickerItems, ProjectAndClusterFormatters) {
  EXPECT_EQ(format_project_choices({{"proj_1", "Research", "2025-01-01T00:00:00Z"}}),
            PickerItems{"Research (proj_1)"});

  auto up = testing::cluster("prod", ClusterStatus::Available, "2025-01-01T00:00:00Z");
  up.kube_host = "10.0.0.1";
  up.instances = {"i1", "i2"};
  const auto pending = testing::cluster("lab", ClusterStatus::Pending, "2025-01-01T00:00:00Z");
  const std::vector<models::KubernetesClusterModel> clusters = {up, pending};

  EXPECT_EQ(format_cluster_choices(clusters),
            (PickerItems{"prod (us-east-1, clust_prod)", "lab (us-east-1, clust_lab)"}));
  EXPECT_EQ(
      format_cluster_host_choices(clusters),
      (PickerItems{"prod | us-east-1 | Available | 10.0.0.1", "lab | us-east-1 | Pending | -"}));
  EXPECT_EQ(format_cluster_instance_choices(clusters),
            (PickerItems{"prod | us-east-1 | Available | 2 instances",
                         "lab | us-east-1 | Pending | 0 instances"}));
}

}  // namespace
}  // namespace corv
