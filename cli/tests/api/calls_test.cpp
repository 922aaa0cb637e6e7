/*
 * Checks two helpers with table-driven cases: the text format_duration gives for nanosecond
 * counts, and the QID-keyed map built from instance type records.
 */
#include "api/calls.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

using std::chrono::nanoseconds;

TEST(FormatDuration, LargestUnitReachedWithTwoDecimalsRoundedHalfUp) {
  struct Case {
    long long ns;
    const char* text;
  };
  const Case cases[] = {
      {1'500'000'000, "1.50s"},
      {2'000'000'000, "2.00s"},
      {456'789'123, "456.79ms"},
      {12'345'600, "12.35ms"},
      {12'345'000, "12.35ms"},  // exactly half: up
      {12'344'999, "12.34ms"},
      {999'996'000, "1000.00ms"},  // the carry keeps the unit
      {999'999, "1000.00\u00b5s"},
      {12'000, "12.00\u00b5s"},
      {1'000, "1.00\u00b5s"},
      {999, "999.00ns"},
      {500, "500.00ns"},
      {0, "0.00ns"},
      {3'725'000'000'000, "3725.00s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_duration(nanoseconds(c.ns)), c.text) << c.ns;
  }
}

// Two records share "it_1". The map keeps two entries, and the one given later in the list wins.
TEST(BuildInstanceTypeMap, LaterRecordOfAQidWins) {
  models::InstanceTypeModel first, second, other;
  first.qid = second.qid = "it_1";
  first.name = "first";
  second.name = "second";
  other.qid = "it_2";
  other.name = "other";
  const auto map = build_instance_type_map({first, other, second});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("it_1").name, "second");
  EXPECT_EQ(map.at("it_2").name, "other");
}

}  // namespace
}  // namespace corv
