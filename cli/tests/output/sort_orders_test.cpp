/*
 * Tests the list orders of output/sort_orders. Bids go by status rank and then by newest
 * created_at compared as raw bytes, and clusters by status and then newest. Offer rows and
 * instances use natural name order, instance choices go newest first, key paths go by component,
 * statuses by enum order, and type names are sorted with duplicates dropped. Records come from the
 * records_fixture helpers. Each sort runs in place, or through bid_list_order over pointers, and
 * the test compares the resulting names or tags. Equal keys are expected to keep their input order
 * throughout.
 */
#include "output/sort_orders.hpp"

#include <gtest/gtest.h>

#include <random>

#include "records_fixture.hpp"

namespace corv {
namespace {

using models::BidStatus;
using models::ClusterStatus;
using testing::names_of;
using Names = std::vector<std::string>;

// Each case lists bids in the order the service sent them, with the expected listing order. The
// first case fixes the rank as Allocated, Open, Preempting, Paused, Terminated.
TEST(SortBids, StatusRankThenNewestAsText) {
  struct Case {
    std::vector<models::BidModel> bids;
    Names order;
  };
  // One shared timestamp, so that only status decides the first case.
  const std::string same = "2025-03-01T09:00:00Z";
  // In case two, rank beats age: an Allocated bid from a year earlier still lists before today's
  // Open one. In the "high" case, byte 0xc3 is above 'Z' (0x5a) as an unsigned byte, so it is
  // newest. "prefix" is a prefix of "zoned", so it is the oldest. In the "ones" case,
  // "111111111111" is greater than "111111111110" as text, so it comes first.
  const Case cases[] = {
      {{testing::bid("open", BidStatus::Open, same),
        testing::bid("term", BidStatus::Terminated, same),
        testing::bid("alloc", BidStatus::Allocated, same),
        testing::bid("paused", BidStatus::Paused, same),
        testing::bid("pre", BidStatus::Preempting, same)},
       {"alloc", "open", "pre", "paused", "term"}},
      {{testing::bid("open-today", BidStatus::Open, "2025-03-01T09:00:00Z"),
        testing::bid("alloc-old", BidStatus::Allocated, "2024-03-01T09:00:00Z")},
       {"alloc-old", "open-today"}},
      {{testing::bid("first", BidStatus::Open, "2025-03-01T09:00:00Z"),
        testing::bid("second", BidStatus::Open, "2025-03-02T08:00:00Z")},
       {"second", "first"}},
      // "Z" is greater than "." as text, so the whole second sorts as newer.
      {{testing::bid("fraction", BidStatus::Open, "2025-03-01T10:00:00.250Z"),
        testing::bid("whole", BidStatus::Open, "2025-03-01T10:00:00Z")},
       {"whole", "fraction"}},
      // Past the first 32 bytes, a prefix, and a byte above 0x7f: still plain byte order.
      {{testing::bid("short", BidStatus::Open, "2025-03-01T10:00:00.123456789012+00:00"),
        testing::bid("long", BidStatus::Open, "2025-03-01T10:00:00.123456789012+00:01")},
       {"long", "short"}},
      {{testing::bid("prefix", BidStatus::Open, "2025-03-01T10:00:00"),
        testing::bid("zoned", BidStatus::Open, "2025-03-01T10:00:00Z"),
        testing::bid("high", BidStatus::Open, "2025-03-01T10:00:00\xc3\xa9")},
       {"high", "zoned", "prefix"}},
      // Texts that differ in more places than a key holds: the tie on the key goes to the text.
      {{testing::bid("zeros", BidStatus::Open, "000000000000"),
        testing::bid("ones-0", BidStatus::Open, "111111111110"),
        testing::bid("ones", BidStatus::Open, "111111111111")},
       {"ones", "ones-0", "zeros"}},
      // Equal keys keep the service's order.
      {{testing::bid("b", BidStatus::Open, same), testing::bid("a", BidStatus::Open, same),
        testing::bid("c", BidStatus::Open, same)},
       {"b", "a", "c"}},
      {{}, {}},
  };
  // Each Case is copied, because sort_bids rearranges c.bids and the table is const.
  for (Case c : cases) {
    // These pointers must be taken and used before sort_bids runs. After the in-place sort they
    // would point at different bids.
    std::vector<const models::BidModel*> in_service_order;
    for (const models::BidModel& bid : c.bids) in_service_order.push_back(&bid);
    Names listed;
    // bid_list_order returns the pointers reordered and leaves the bids themselves where they are.
    for (const models::BidModel* bid : bid_list_order(in_service_order)) {
      listed.push_back(bid->name);
    }
    EXPECT_EQ(listed, c.order);
    // The in-place sort must agree with the pointer order. The second call shows that ties are not
    // reshuffled.
    sort_bids(c.bids);
    EXPECT_EQ(names_of(c.bids), c.order);
    sort_bids(c.bids);  // sorting again changes nothing
    EXPECT_EQ(names_of(c.bids), c.order);
  }
}

// Texts of a few shapes (equal, prefixes, longer than a key, above 0x7f) against the order
// defined plainly: rank, then created_at descending, then the service's order.
TEST(SortBids, SameOrderAsPlainComparison) {
  // A fixed seed makes the same 20 rounds on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  // The second stem is 35 bytes, longer than the 32 noted in the first test. "1999" is short
  // enough to be a prefix-like case against the others.
  const std::string stems[] = {"2025-03-01T10:00:00", "2025-03-01T10:00:00.123456789012345",
                               "2025-12-31T23:59:59", "1999"};
  const std::string tails[] = {"", "Z", "+00:00", "\xc3\xa9", "0", ".5Z"};
  for (int round = 0; round < 20; ++round) {
    std::vector<models::BidModel> bids;
    for (int n = 0; n < 60; ++n) {
      std::string created;
      // Positions 14 to 18 of "2025-03-01T10:00:00" cover the minutes, the colon and the seconds.
      // Each is set to '0', '1' or '2', so 60 bids share few distinct texts and ties are frequent.
      if (round % 2 == 0) {  // one shape, differing in minutes and seconds only
        created = stems[0];
        created[std::size_t{14} + random() % 5] = static_cast<char>('0' + random() % 3);
      } else {
        created = stems[random() % std::size(stems)];
        // Odd rounds overwrite any position and then add a tail. This gives texts of different
        // lengths, with prefixes of one another and bytes above 0x7f.
        created[random() % created.size()] = static_cast<char>('0' + random() % 3);
        created += tails[random() % std::size(tails)];
      }
      // Each bid's name is its index, and its status is picked by number from 0 to 4.
      bids.push_back(testing::bid(std::to_string(n), static_cast<BidStatus>(random() % 5),
                                  std::move(created)));
    }
    // expected starts in service order; listed is taken from it before it is sorted.
    std::vector<const models::BidModel*> expected;
    for (const models::BidModel& bid : bids) expected.push_back(&bid);
    const std::vector<const models::BidModel*> listed = bid_list_order(expected);
    // The rank is a status's position in the ranked array.
    const auto rank = [](BidStatus status) {
      const BidStatus ranked[] = {BidStatus::Allocated, BidStatus::Open, BidStatus::Preempting,
                                  BidStatus::Paused, BidStatus::Terminated};
      return std::find(std::begin(ranked), std::end(ranked), status) - std::begin(ranked);
    };
    // stable_sort keeps service order among bids with equal rank and equal text, which is the
    // third key of the plain definition.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const models::BidModel* a, const models::BidModel* b) {
                       if (rank(a->status) != rank(b->status)) {
                         return rank(a->status) < rank(b->status);
                       }
                       // std::string comparison treats bytes as unsigned and puts a proper prefix
                       // before the longer text, which is the order the test demands.
                       return a->created_at > b->created_at;
                     });
    // Pointers are compared, so each bid must land in its exact slot, not just one with an equal
    // name.
    EXPECT_EQ(listed, expected) << "round " << round;
  }
}

// Only created_at decides here, newest first. same-1 stays before same-2 despite their statuses,
// because their times are equal.
TEST(SortBidsByAge, IgnoresStatus) {
  std::vector<models::BidModel> bids = {
      testing::bid("alloc", BidStatus::Allocated, "2025-03-01T09:00:00Z"),
      testing::bid("term", BidStatus::Terminated, "2025-03-02T09:00:00Z"),
      testing::bid("same-1", BidStatus::Open, "2025-03-01T08:00:00Z"),
      testing::bid("same-2", BidStatus::Paused, "2025-03-01T08:00:00Z")};
  sort_bids_by_age(bids);
  EXPECT_EQ(names_of(bids), (Names{"term", "alloc", "same-1", "same-2"}));
}

// pending and term share a timestamp, so status alone orders them. The two Available clusters go
// newest first.
TEST(SortClusters, StatusRankThenNewest) {
  std::vector<models::KubernetesClusterModel> clusters = {
      testing::cluster("pending", ClusterStatus::Pending, "2025-03-03T00:00:00Z"),
      testing::cluster("term", ClusterStatus::Terminated, "2025-03-03T00:00:00Z"),
      testing::cluster("avail-old", ClusterStatus::Available, "2025-03-01T00:00:00Z"),
      testing::cluster("avail-new", ClusterStatus::Available, "2025-03-02T00:00:00Z")};
  sort_clusters(clusters);
  EXPECT_EQ(names_of(clusters), (Names{"avail-new", "avail-old", "pending", "term"}));
}

// Natural order compares digit runs as numbers, so gpu-2 lists before gpu-10 and us-east-2 before
// us-east-10. Rows are traced by price. "6" is 1xh100, then "4" and "5" are the equal pair kept in
// input order, then "2" (us-east-10), "3" (gpu-2) and "1" (gpu-10).
TEST(SortOfferRows, NaturalNameThenNaturalRegion) {
  // spot_price serves only as a tag that identifies each row after the sort.
  const auto offer = [](std::string name, std::string region, std::string price) {
    InstanceTypeOffer o;
    o.name = std::move(name);
    o.region = std::move(region);
    o.spot_price = std::move(price);
    return o;
  };
  std::vector<InstanceTypeOffer> offers = {
      offer("gpu-10", "r", "1"),          offer("8xh100", "us-east-10", "2"),
      offer("gpu-2", "r", "3"),           offer("8xh100", "us-east-2", "4"),
      offer("8x h100", "us-east-2", "5"),  // equal to the one before under natural order
      offer("1xh100", "z", "6")};
  sort_offer_rows(offers);
  Names order;
  for (const auto& o : offers) order.push_back(o.spot_price);
  EXPECT_EQ(order, (Names{"6", "4", "5", "2", "3", "1"}));
}

// Instances are ordered by their display name (node-...), with the numbers compared as numbers: 1,
// 2, 10.
TEST(SortBidInstances, NaturalNamesGiveNodeNumbers) {
  std::vector<models::InstanceModel> instances = {
      testing::instance("q1", "node-1"), testing::instance("q10", "node-10"),
      testing::instance("q2b", "node-2 "), testing::instance("q2", "node-2")};
  sort_bid_instances(instances);
  // "node-2 " equals "node-2" in natural order and keeps its place before it.
  EXPECT_EQ(names_of(instances), (Names{"node-1", "node-2 ", "node-2", "node-10"}));
}

// The helper sets created_at directly on the fixture's project instance. The flag becomes
// InstanceChoice's second field.
TEST(SortInstanceChoices, NewestFirstStable) {
  const auto choice = [](std::string created_at, std::string name, bool available) {
    ProjectInstance entry = testing::project_instance("q_" + name, std::move(name));
    entry.instance.created_at = std::move(created_at);
    return InstanceChoice{std::move(entry), available};
  };
  // Availability plays no part; equal texts keep their order.
  std::vector<InstanceChoice> choices = {choice("2025-03-01T00:00:00Z", "old", true),
                                         choice("2025-03-02T00:00:00Z", "new-1", false),
                                         choice("2025-03-02T00:00:00Z", "new-2", true)};
  sort_instance_choices(choices);
  EXPECT_EQ(choices[0].entry.instance.name, "new-1");
  EXPECT_EQ(choices[1].entry.instance.name, "new-2");
  EXPECT_EQ(choices[2].entry.instance.name, "old");
}

// As whole text, "a-b/" would precede "a/" because '-' (0x2d) is below '/' (0x2f). Comparing
// component by component puts "a" before "a-b".
TEST(SortKeyPaths, ComponentOrderNotTextOrder) {
  std::vector<std::filesystem::path> paths = {"/h/.sky/clients/b/ssh/sky-key",
                                              "/h/.sky/clients/a-b/ssh/sky-key",
                                              "/h/.sky/clients/a/ssh/sky-key"};
  sort_key_paths(paths);
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/h/.sky/clients/a/ssh/sky-key",
                                                       "/h/.sky/clients/a-b/ssh/sky-key",
                                                       "/h/.sky/clients/b/ssh/sky-key"}));
}

// The expected order New, Terminated, Error is not alphabetical, which would put StatusError
// first.
TEST(SortFilteredStatuses, DeclarationOrder) {
  std::vector<models::InstanceStatus> statuses = {models::InstanceStatus::StatusError,
                                                  models::InstanceStatus::StatusTerminated,
                                                  models::InstanceStatus::StatusNew};
  sort_filtered_statuses(statuses);
  EXPECT_EQ(statuses, (std::vector<models::InstanceStatus>{models::InstanceStatus::StatusNew,
                                                           models::InstanceStatus::StatusTerminated,
                                                           models::InstanceStatus::StatusError}));
}

// The result is sorted and each name appears once. Byte order puts 'B' (0x42) before 'a' (0x61),
// and an empty list stays empty.
TEST(SortInstanceTypeNames, ByteOrderEachOnce) {
  struct Case {
    Names names, sorted;
  };
  const Case cases[] = {
      {{"h100", "a100", "h100"}, {"a100", "h100"}},
      {{"b", "B", "a", "b", "B"}, {"B", "a", "b"}},
      {{}, {}},
  };
  // A copy is needed, as in the first test, because the function rewrites c.names.
  for (Case c : cases) {
    sort_instance_type_names(c.names);
    EXPECT_EQ(c.names, c.sorted);
  }
}

}  // namespace
}  // namespace corv
