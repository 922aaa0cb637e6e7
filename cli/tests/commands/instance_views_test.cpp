/*
 * Tests the text and JSON views of bids and of instance creation: the teammate name map, the bid
 * list JSON document, the bid info block with its node table, the escaping of user-supplied text,
 * exact-name filtering, SSH key labels, generated bid names, the spot price check and the dry-run
 * report. Records come from the records_fixture helpers. Their defaults are qid "bid_" plus the
 * name, project proj_1, type it_h100, limit price $1.00, creator user_1 and quantity 1, and every
 * expected string below relies on them. Tests that show relative ages install a FixedClock at
 * kNow, so an age such as "1d 2h ago" is fixed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../output/records_fixture.hpp"
#include "commands/instance/bid_views.hpp"
#include "commands/instance/create_views.hpp"
#include "output/json_output.hpp"
#include "output/status_words.hpp"
#include "util/time.hpp"

namespace corv {
namespace {

using models::BidStatus;

constexpr Instant kNow{1740830400, 0};  // 2025-03-01T12:00:00Z

// Sets only the qid and the optional user name, the two fields these tests vary.
models::TeammateResponse teammate(std::string qid, std::optional<std::string> name) {
  models::TeammateResponse t;
  t.qid = std::move(qid);
  t.user_name = std::move(name);
  return t;
}

// user_2 has no name and gets no key at all, not an empty one. The second user_1 entry replaces
// the first, so the map ends with a single pair.
TEST(TeammateNames, NamelessLeftOutLaterWins) {
  const NameMap names =
      build_teammate_names({teammate("user_1", "Ada"), teammate("user_2", std::nullopt),
                            teammate("user_1", "Ada Lovelace")});
  EXPECT_EQ(names, (NameMap{{"user_1", "Ada Lovelace"}}));
}

// Keys come out in byte order. A missing region and a creator absent from the name map become
// explicit nulls, not missing keys. An empty instances vector becomes []. Indentation is two
// spaces, and the document ends with a newline.
TEST(BidViews, ListDocumentKeysInByteOrderAndNulls) {
  auto named = testing::bid("train", BidStatus::Allocated, "2025-03-01T09:30:00Z");
  named.region = "us-east-1";
  named.instances = {"i1"};
  auto unnamed = testing::bid("dev", BidStatus::Open, "2025-03-01T10:00:00Z");
  unnamed.created_by = "user_9";
  unnamed.name = "quote \" back \\ tab \t bell \x07 é";
  // Only user_1 is in the map, so the first record shows "Ada" and the second, made by user_9,
  // shows null.
  EXPECT_EQ(bid_list_json({&named, &unnamed}, NameMap{{"user_1", "Ada"}}), R"({
  "bids": [
    {
      "created_at": "2025-03-01T09:30:00Z",
      "created_by": "user_1",
      "created_by_name": "Ada",
      "instance_quantity": 1,
      "instance_type": "it_h100",
      "instances": [
        "i1"
      ],
      "limit_price": "$1.00",
      "name": "train",
      "project": "proj_1",
      "qid": "bid_train",
      "region": "us-east-1",
      "status": "Allocated"
    },
    {
      "created_at": "2025-03-01T10:00:00Z",
      "created_by": "user_9",
      "created_by_name": null,
      "instance_quantity": 1,
      "instance_type": "it_h100",
      "instances": [],
      "limit_price": "$1.00",
      "name": "quote \" back \\ tab \t bell \u0007 é",
      "project": "proj_1",
      "qid": "bid_dev",
      "region": null,
      "status": "Open"
    }
  ]
}
)");
  // An empty list still writes the bids key with an empty array.
  EXPECT_EQ(bid_list_json({}, {}), "{\n  \"bids\": []\n}\n");
}

// Records too long for the first record buffer grow it; every record must give dump(2)'s form.
TEST(BidViews, ListDocumentIsTheTreeDumpForShortAndLongRecords) {
  auto plain = testing::bid("plain", BidStatus::Open, "2025-03-01T09:30:00Z");
  auto escaped_name = testing::bid("short", BidStatus::Allocated, "2025-03-01T09:00:00Z");
  escaped_name.name = "tab\tquote\"nul" + std::string(1, '\0') + "end\\";
  auto long_name = testing::bid("long", BidStatus::Paused, "2025-03-01T08:00:00Z");
  long_name.name = std::string(3000, '\x01') + "é";
  auto many_instances = testing::bid("many", BidStatus::Terminated, "2025-03-01T07:00:00Z");
  for (int n = 0; n < 400; ++n) many_instances.instances.push_back("inst_" + std::to_string(n));
  // Each quote escapes to two characters, so this region becomes 1400 characters.
  many_instances.region = std::string(700, '"');
  // plain is listed twice, so a short record is rendered again after the long ones have been
  // written.
  const std::vector<const models::BidModel*> bids = {&plain, &escaped_name, &long_name,
                                                     &many_instances, &plain};
  // Every fixture bid is created by user_1, so each record carries this name, which escapes to
  // 1800 backslashes.
  const NameMap names{{"user_1", std::string(900, '\\')}};

  // Builds the expected document independently with nlohmann::json, so bid_list_json must equal
  // dump(2) byte for byte, whatever it does internally.
  nlohmann::json records = nlohmann::json::array();
  for (const models::BidModel* bid : bids) {
    const auto name = names.find(bid->created_by);
    records.push_back(
        {{"created_at", bid->created_at},
         {"created_by", bid->created_by},
         {"created_by_name",
          name != names.end() ? nlohmann::json(name->second) : nlohmann::json(nullptr)},
         {"instance_quantity", bid->instance_quantity},
         {"instance_type", bid->instance_type},
         {"instances", bid->instances},
         {"limit_price", bid->limit_price},
         {"name", bid->name},
         {"project", bid->project},
         {"qid", bid->qid},
         {"region", bid->region ? nlohmann::json(*bid->region) : nlohmann::json(nullptr)},
         {"status", status_word(bid->status)}});
  }
  const nlohmann::json document = {{"bids", records}};
  // dump() adds no trailing newline, so the expected text appends one.
  EXPECT_EQ(bid_list_json(bids, names), document.dump(2) + "\n");
}

// The bid lists three instances, but only two nodes are passed. The header's "3/3" comes from the
// bid's own instance list and quantity, while the table has one row per node given. created_at
// lies 26 hours before kNow, which shows as "1d 2h ago". A region that is not set shows as "any".
// The Deactivated line appears because deactivated_at is set.
TEST(BidViews, InfoTextWithNodesAndDeactivation) {
  FixedClock clock(kNow);
  auto bid = testing::bid("train", BidStatus::Terminated, "2025-02-28T10:00:00Z");
  bid.instances = {"i1", "i2", "i3"};
  bid.instance_quantity = 3;
  bid.deactivated_at = "2025-03-01T11:00:00Z";
  auto second = testing::project_instance("i2", "train-1");
  // Only this node gets an SSH cell, "ubuntu@" plus the destination. Empty cells and the Private
  // IP column show "-".
  second.instance.ssh_destination = "10.0.0.2";
  const std::vector<ProjectInstance> nodes = {testing::project_instance("i1", "train-0"), second};
  EXPECT_EQ(bid_info_text(bid, nodes),
            "\nBid: train\n"
            "========================================\n"
            "QID:            bid_train\n"
            "Project:        proj_1\n"
            "Status:         \x1b[31mTerminated\x1b[0m\n"
            "Instance Type:  it_h100\n"
            "Region:         any\n"
            "Max Price:      $1.00/hr\n"
            "Instances:      3/3\n"
            "Created:        2025-02-28T10:00:00Z (1d 2h ago)\n"
            "Created By:     user_1\n"
            "Deactivated:    2025-03-01T11:00:00Z\n"
            "\nInstances:\n"
            "╭───┬─────────┬───────────────┬─────────────────┬────────────╮\n"
            "│ # │ Name    │ Status        │ SSH             │ Private IP │\n"
            "├───┼─────────┼───────────────┼─────────────────┼────────────┤\n"
            "│ 0 │ train-0 │ StatusRunning │ -               │ -          │\n"
            "│ 1 │ train-1 │ StatusRunning │ ubuntu@10.0.0.2 │ -          │\n"
            "╰───┴─────────┴───────────────┴─────────────────┴────────────╯\n"
            "\n");
}

// The service keeps the price text as it was sent: with a dollar sign (as cv sends it) or not.
TEST(BidViews, InfoTextShowsOneDollarSign) {
  FixedClock clock(kNow);
  const struct {
    const char* limit_price;
    const char* shown;
  } cases[] = {
      {"$5.00", "Max Price:      $5.00/hr\n"},
      {"5.00", "Max Price:      $5.00/hr\n"},
      {"$$5.00", "Max Price:      $$5.00/hr\n"},
      {" $5.00", "Max Price:      $ $5.00/hr\n"},
      {"$", "Max Price:      $/hr\n"},
      {"", "Max Price:      $/hr\n"},
      {"$\x1b[2J5", "Max Price:      $\\u{1b}[2J5/hr\n"},
  };
  for (const auto& c : cases) {
    auto bid = testing::bid("b", BidStatus::Open, "2025-03-01T11:00:00Z");
    bid.limit_price = c.limit_price;
    const std::string info = bid_info_text(bid, {});
    // The search includes the preceding newline so that it matches a whole line, not a tail of
    // one.
    EXPECT_NE(info.find(std::string("\n") + c.shown), std::string::npos) << info;
  }
}

TEST(BidViews, PersonTextsEscapeControlCharacters) {
  FixedClock clock(kNow);
  auto bid = testing::bid("x\x1b]0;owned\a\x1b[2J", BidStatus::Open, "2025-03-01T11:00:00Z");
  bid.created_by = "user_1\n";
  const std::string name = "x\\u{1b}]0;owned\\u{7}\\u{1b}[2J";
  const std::string info = bid_info_text(bid, {});
  EXPECT_TRUE(info.starts_with("\nBid: " + name + "\n")) << info;
  EXPECT_NE(info.find("Created By:     user_1\\u{a}\n"), std::string::npos) << info;
  // No raw ESC ] sequence is left anywhere in the info text.
  EXPECT_EQ(info.find("\x1b]"), std::string::npos);
  // The target line shows type, status and instances over quantity; the fixture bid has no
  // instances and a quantity of 1, hence 0/1.
  EXPECT_EQ(bid_target_line(bid), "  - " + name + " (it_h100, Open, 0/1)\n");
  EXPECT_TRUE(bid_to_delete_text(bid).starts_with("\nBid to delete:\n  Name:   " + name + "\n"));
}

// Matching is exact and case-sensitive on either name or qid. "eval-sweep" and "Eval" drop out,
// and "other" stays because its qid is "eval". The prefix "eva" matches nothing, so the vector,
// filtered in place, ends empty.
TEST(BidViews, ExactNameOrQidOnly) {
  std::vector<models::BidModel> bids = {
      testing::bid("eval-sweep", BidStatus::Open, ""), testing::bid("eval", BidStatus::Open, ""),
      testing::bid("Eval", BidStatus::Open, ""), testing::bid("other", BidStatus::Open, "")};
  bids[3].qid = "eval";
  retain_bids_named_exactly(bids, "eval");
  EXPECT_EQ(testing::names_of(bids), (std::vector<std::string>{"eval", "other"}));
  retain_bids_named_exactly(bids, "eva");
  EXPECT_TRUE(bids.empty());
}

// The label is the first whitespace-separated word of the public key, and an empty or
// all-whitespace key gives "unknown". Unicode spaces count as separators too: U+00A0 in the blank
// key, and U+3000 and U+00A0 around "ssh-rsa".
TEST(SshKeyChoices, TypeIsTheFirstWord) {
  auto key = [](std::string name, std::string public_key) {
    models::NewSshKeyModel k;
    k.name = std::move(name);
    k.public_key = std::move(public_key);
    return k;
  };
  EXPECT_EQ(
      format_ssh_key_choices({key("laptop", "ssh-ed25519 AAAA ada@laptop"), key("empty", ""),
                              key("blank", " \t\u00a0"), key("spaced", "\u3000ssh-rsa\u00a0AAAA")}),
      (PickerItems{"laptop (ssh-ed25519)", "empty (unknown)", "blank (unknown)",
                   "spaced (ssh-rsa)"}));
}

TEST(CreateViews, GeneratedNameIsUtcWholeSeconds) {
  // 3723 seconds is 1h 2m 3s past kNow. The .999 fraction is dropped rather than rounded, which
  // gives 130203 and not 130204.
  EXPECT_EQ(generated_bid_name(Instant{1740830400 + 3723, 999'000'000}), "corv-20250301-130203");
}

// Only a bare decimal number, optionally with a leading +, is compared, and the spot price must be
// strictly above the maximum. A "$" prefix, a leading space, a "/hr" suffix, an empty text,
// letters and "nan" all give false.
TEST(CreateViews, SpotPriceAboveMaximum) {
  struct Case {
    std::string_view spot;
    double max;
    bool above;
  } cases[] = {
      {"9.61", 9.6, true}, {"9.60", 9.6, false},  {"9.59", 9.6, false}, {"$9.61", 1, false},
      {" 9.61", 1, false}, {"9.61/hr", 1, false}, {"", 1, false},       {"abc", 1, false},
      {"12", 8, true},     {"+12", 8, true},      {"nan", 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spot_price_above(c.spot, c.max), c.above) << c.spot << " against " << c.max;
  }
}

TEST(CreateViews, DryRunReport) {
  DryRunReport report{.name = "corv-20250301-120000",
                      .project_name = "research",
                      .project_qid = "proj_1",
                      .type_name = "8xH100",
                      .type_qid = "it_h100",
                      .region = "us-east-1",
                      .max_price = 8,
                      .num_instances = 2,
                      .cluster_qid = "clust_1",
                      .capacity = 4,
                      .spot_price = "9.60",
                      .win_price = "8.80"};
  // Max price is written with "$" and two decimals. Spot and win prices are echoed as given, with
  // no "$". The warning appears because 9.60 is above 8.
  EXPECT_EQ(dry_run_text(report),
            "\nDry run - would create bid:\n"
            "  Name:           corv-20250301-120000\n"
            "  Project:        research (proj_1)\n"
            "  Instance Type:  8xH100 (it_h100)\n"
            "  Region:         us-east-1\n"
            "  Max Price:      $8.00/hr\n"
            "  Num Instances:  2\n"
            "  K8s Cluster:    clust_1\n"
            "\nSpot Market:\n"
            "  Capacity:   4 instances\n"
            "  Spot Price: 9.60/hr\n"
            "  Win Price:  8.80/hr\n"
            "\n\x1b[33mWarning: Max price $8.00/hr is below spot price 9.60/hr\x1b[0m\n"
            "\nConfiguration valid. No bid created (dry run).\n");
  // With the cluster and win price cleared, their lines disappear. A spot price equal to the
  // maximum is not above it, so the warning goes too.
  report.cluster_qid.reset();
  report.win_price.reset();
  report.spot_price = "8.00";
  EXPECT_EQ(dry_run_text(report),
            "\nDry run - would create bid:\n"
            "  Name:           corv-20250301-120000\n"
            "  Project:        research (proj_1)\n"
            "  Instance Type:  8xH100 (it_h100)\n"
            "  Region:         us-east-1\n"
            "  Max Price:      $8.00/hr\n"
            "  Num Instances:  2\n"
            "\nSpot Market:\n"
            "  Capacity:   4 instances\n"
            "  Spot Price: 8.00/hr\n"
            "\nConfiguration valid. No bid created (dry run).\n");
}

}  // namespace
}  // namespace corv
