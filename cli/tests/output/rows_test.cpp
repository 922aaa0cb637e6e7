/*
 * Tests the row builders for bids, clusters, instance-type offers and nodes, the box tables built
 * from those rows, instance JSON objects, and select_listed_instances. Rows are built from fixture
 * records, and their cells are copied into TableRow vectors for comparison. Tests that show ages
 * hold a FixedClock at kNow, so the age text does not depend on when they run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "output/json_output.hpp"
#include "output/list_rows.hpp"
#include "output/node_output.hpp"
#include "output/offer_rows.hpp"
#include "records_fixture.hpp"
#include "util/time.hpp"

namespace corv {
namespace {

using models::BidStatus;
using models::ClusterStatus;

constexpr Instant kNow{1740830400, 0};  // 2025-03-01T12:00:00Z

// Copies a row's cell views into an owned TableRow, so whole rows can be compared with EXPECT_EQ.
template <std::size_t Columns>
TableRow texts(const CellViews<Columns>& cells) {
  return TableRow(cells.begin(), cells.end());
}

TEST(BidRows, CellsAndPlaceholders) {
  FixedClock clock(kNow);
  // Three of four instances present shows as 3/4. The type's name comes from the type map and the
  // creator's name from the teammates. 09:30 against 12:00 gives 2h 30m.
  auto known = testing::bid("train", BidStatus::Allocated, "2025-03-01T09:30:00Z");
  known.region = "us-east-1";
  known.instances = {"i1", "i2", "i3"};
  known.instance_quantity = 4;
  // An unknown instance type shows as Unknown, an unset region as '-', a creator missing from the
  // teammates as their id, and an unparseable time as unknown age.
  auto unknown = testing::bid("dev", BidStatus::Open, "not a time");
  unknown.instance_type = "it_gone";
  unknown.created_by = "user_2";
  unknown.instance_quantity = 2;
  // An empty region is shown as it is, unlike an absent one. Feb 27 11:00 to Mar 1 12:00 in 2025
  // is 2 days and 1 hour.
  auto empty_region = testing::bid("e", BidStatus::Paused, "2025-02-27T11:00:00Z");
  empty_region.region = "";
  empty_region.created_by = "user_3";

  const InstanceTypeMap types = {{"it_h100", testing::instance_type("it_h100", "8xH100")}};
  const NameMap teammates = {{"user_1", "Ada"}};
  const auto rows = build_bid_rows({&known, &unknown, &empty_region}, types, teammates);

  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(texts(rows[0].cells()),
            (TableRow{"train", "8xH100", "us-east-1", "\x1b[32mAllocated\x1b[0m", "3/4", "Ada",
                      "2h 30m ago"}));
  EXPECT_EQ(texts(rows[1].cells()), (TableRow{"dev", "Unknown", "-", "\x1b[33mOpen\x1b[0m", "0/2",
                                              "user_2", "unknown age"}));
  EXPECT_EQ(texts(rows[2].cells()),
            (TableRow{"e", "8xH100", "", "\x1b[35mPaused\x1b[0m", "0/1", "user_3", "2d 1h ago"}));

  // Each column is as wide as its widest title or cell, measured by visible width. Status stays
  // six wide because the colour escape codes are not counted.
  EXPECT_EQ(build_bid_table({rows[1]}),
            "╭──────┬───────────────┬────────┬────────┬───────────┬────────────┬─────────────╮\n"
            "│ Name │ Instance Type │ Region │ Status │ Instances │ Created By │ Age         │\n"
            "├──────┼───────────────┼────────┼────────┼───────────┼────────────┼─────────────┤\n"
            "│ dev  │ Unknown       │ -      │ \x1b[33mOpen\x1b[0m   │ 0/2       │ user_2     │"
            " unknown age │\n"
            "╰──────┴───────────────┴────────┴────────┴───────────┴────────────┴─────────────╯");
}

TEST(ClusterRows, CellsAndPlaceholders) {
  FixedClock clock(kNow);
  auto twice = testing::cluster("prod", ClusterStatus::Available, "2025-03-01T11:00:00Z");
  // Active counts each occurrence of an instance id that is in the active set. i1 twice and i2
  // once make 3, and i9 is not active.
  twice.instances = {"i1", "i1", "i2", "i9"};
  auto other = testing::cluster("lab", ClusterStatus::Terminated, "2025-03-01T11:59:30Z");
  // A project missing from the map shows as 'unknown', and 30 seconds old is 0m ago.
  other.project = "proj_gone";
  other.instances = {"i1"};

  const NameMap projects = {{"proj_1", "Research"}};
  const auto rows = build_cluster_rows({twice, other}, projects, {"i1", "i2"});
  EXPECT_EQ(texts(rows[0].cells()), (TableRow{"prod", "Research", "us-east-1",
                                              "\x1b[32mAvailable\x1b[0m", "3", "1h 0m ago"}));
  EXPECT_EQ(texts(rows[1].cells()),
            (TableRow{"lab", "unknown", "us-east-1", "\x1b[31mTerminated\x1b[0m", "1", "0m ago"}));
  EXPECT_EQ(build_cluster_rows({twice}, projects, {})[0].active, "0");

  // An empty table still has its top, title row, rule and bottom, with each column as wide as its
  // title.
  EXPECT_EQ(build_cluster_table({}),
            "╭──────┬─────────┬────────┬────────┬────────┬─────╮\n"
            "│ Name │ Project │ Region │ Status │ Active │ Age │\n"
            "├──────┼─────────┼────────┼────────┼────────┼─────┤\n"
            "╰──────┴─────────┴────────┴────────┴────────┴─────╯");
}

// Text from the service can neither steer the terminal nor break a row.
TEST(Rows, ServiceTextHasItsControlCharactersEscaped) {
  FixedClock clock(kNow);
  auto bid = testing::bid("x\x1b]0;owned\a", BidStatus::Open, "2025-03-01T11:00:00Z");
  bid.region = "us\teast";
  const InstanceTypeMap types = {{"it_h100", testing::instance_type("it_h100", "8x\u009bH100")}};
  EXPECT_EQ(texts(build_bid_rows({&bid}, types, {{"user_1", "Ada\nEve"}})[0].cells()),
            (TableRow{"x\\u{1b}]0;owned\\u{7}", "8x\\u{9b}H100", "us\\u{9}east",
                      "\x1b[33mOpen\x1b[0m", "0/1", "Ada\\u{a}Eve", "1h 0m ago"}));

  auto cluster = testing::cluster("c\x1b[8m", ClusterStatus::Pending, "2025-03-01T11:00:00Z");
  cluster.region = "r\x7f";
  EXPECT_EQ(texts(build_cluster_rows({cluster}, {{"proj_1", "lab\r"}}, {})[0].cells()),
            (TableRow{"c\\u{1b}[8m", "lab\\u{d}", "r\\u{7f}", "\x1b[33mPending\x1b[0m", "0",
                      "1h 0m ago"}));

  auto node = testing::project_instance("i_1", "n\x1b]52;c;eA==\a");
  node.instance.ssh_destination = "h\n";
  node.instance.private_ip = "10.0.0.1\x1b";
  // The ubuntu@ prefix is added to the SSH destination, and the destination's newline is escaped
  // inside the combined cell.
  EXPECT_EQ(texts(build_node_rows({node})[0].cells()),
            (TableRow{"0", "n\\u{1b}]52;c;eA==\\u{7}", "StatusRunning", "ubuntu@h\\u{a}",
                      "10.0.0.1\\u{1b}"}));
}

TEST(Offers, JoinAvailabilityWithTypesAndSkipUnknownTypes) {
  const InstanceTypeMap types = {{"it_h100", testing::instance_type("it_h100", "8xH100")}};
  models::AuctionModel listed{.instance_type = "it_h100",
                              .region = "us-east-1",
                              .capacity = 3,
                              .last_instance_price = "$2.10",
                              .lowest_allocated_price = "$1.95"};
  models::AuctionModel orphan{.instance_type = "it_gone", .region = "eu", .capacity = 1};
  models::AuctionModel no_win{.instance_type = "it_h100",
                              .region = "eu-west-2",
                              .capacity = -1,
                              .last_instance_price = "$3.00"};

  // make_offers keeps only auctions whose instance type is in the map, in input order. It joins
  // each with the type's name, GPU type, count, memory and RAM, so orphan's it_gone is dropped.
  const auto offers = make_offers({listed, orphan, no_win}, types);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0], (InstanceTypeOffer{"8xH100", "it_h100", "H100", "us-east-1", "$2.10",
                                          "$1.95", 8, 80, 1024, 3}));

  const auto compact = build_instance_type_rows(offers);
  // Compact rows join count and GPU type as '8x H100' and add '/hr' to prices. A missing win price
  // shows as '-', and a capacity of -1 is printed as it is.
  EXPECT_EQ(texts(compact[0].cells()),
            (TableRow{"8xH100", "it_h100", "8x H100", "us-east-1", "3", "$2.10/hr", "$1.95/hr"}));
  EXPECT_EQ(texts(compact[1].cells()),
            (TableRow{"8xH100", "it_h100", "8x H100", "eu-west-2", "-1", "$3.00/hr", "-"}));
  const auto detail = build_instance_type_detail_rows(offers);
  // Detail rows give GPU type and count separately and add GB to memory and RAM.
  EXPECT_EQ(texts(detail[1].cells()), (TableRow{"8xH100", "it_h100", "H100", "8", "80GB", "1024GB",
                                                "eu-west-2", "-1", "$3.00/hr", "-"}));

  EXPECT_EQ(build_instance_type_table(compact),
            "╭────────┬─────────┬─────────┬───────────┬──────────┬────────────┬───────────╮\n"
            "│ Name   │ QID     │ GPUs    │ Region    │ Capacity │ Spot Price │ Win Price │\n"
            "├────────┼─────────┼─────────┼───────────┼──────────┼────────────┼───────────┤\n"
            "│ 8xH100 │ it_h100 │ 8x H100 │ us-east-1 │ 3        │ $2.10/hr   │ $1.95/hr  │\n"
            "│ 8xH100 │ it_h100 │ 8x H100 │ eu-west-2 │ -1       │ $3.00/hr   │ -         │\n"
            "╰────────┴─────────┴─────────┴───────────┴──────────┴────────────┴───────────╯");
  EXPECT_EQ(InstanceTypeDetailRow::titles(),
            (TableRow{"Name", "QID", "GPU Type", "GPU Count", "GPU Mem", "RAM", "Region",
                      "Capacity", "Spot Price", "Win Price"}));
}

// Node a has every optional field set. Node b leaves region, SSH destination and private IP unset
// and is still starting.
std::vector<ProjectInstance> sample_nodes() {
  auto a = testing::project_instance("i_a", "node-1");
  a.instance.region = "us-east-1";
  a.instance.ssh_destination = "203.0.113.7";
  a.instance.private_ip = "10.0.0.7";
  auto b = testing::project_instance("i_b", "node-0");
  b.instance.status = models::InstanceStatus::StatusStarting;
  return {a, b};
}

TEST(NodeRows, NumberedFromZeroWithPlaceholders) {
  // Rows keep input order, not name order, and are numbered from 0. An unset SSH destination or IP
  // shows as '-'.
  const auto rows = build_node_rows(sample_nodes());
  EXPECT_EQ(texts(rows[0].cells()),
            (TableRow{"0", "node-1", "StatusRunning", "ubuntu@203.0.113.7", "10.0.0.7"}));
  EXPECT_EQ(texts(rows[1].cells()), (TableRow{"1", "node-0", "StatusStarting", "-", "-"}));
  EXPECT_EQ(NodeRow::titles(), (TableRow{"#", "Name", "Status", "SSH", "Private IP"}));
}

TEST(InstanceJson, EveryMemberWithNulls) {
  const auto text =
      json_document_text(nlohmann::json{{"instances", instance_json_objects(sample_nodes())}});
  ASSERT_TRUE(text.ok());
  // Unset optional members appear as null rather than being left out, and keys come out in byte
  // order.
  EXPECT_EQ(*text, R"({
  "instances": [
    {
      "created_at": "2025-03-01T10:00:00Z",
      "name": "node-1",
      "private_ip": "10.0.0.7",
      "qid": "i_a",
      "region": "us-east-1",
      "ssh_destination": "203.0.113.7",
      "status": "StatusRunning"
    },
    {
      "created_at": "2025-03-01T10:00:00Z",
      "name": "node-0",
      "private_ip": null,
      "qid": "i_b",
      "region": null,
      "ssh_destination": null,
      "status": "StatusStarting"
    }
  ]
})");
  // No instances give an empty array rather than null.
  EXPECT_EQ(json_document_text(instance_json_objects({})).value(), "[]");
}

TEST(SelectListedInstances, KeepsProjectOrderOnceEach) {
  // I_1 differs from i_1 only in case, so each must match only itself.
  const std::vector<ProjectInstance> project = {
      testing::project_instance("i_1", "a"), testing::project_instance("i_2", "b"),
      testing::project_instance("i_3", "c"), testing::project_instance("I_1", "d")};
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{"i_3", "i_1"}, {"a", "c"}},    // the project's order, not the listed one
      {{"i_2", "i_2", "i_2"}, {"b"}},  // once however often listed
      {{"i_9", "i_1 ", ""}, {}},       // unknown, padded and empty QIDs match nothing
      {{"I_1"}, {"d"}},                // case-sensitive
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& entry : select_listed_instances(project, c.listed)) {
      names.push_back(entry.instance.name);
    }
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
}  // namespace corv
