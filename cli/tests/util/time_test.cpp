/*
 * Checks that parse_rfc3339 accepts and rejects the expected timestamps and that
 * whole_seconds_between truncates. It also checks that FixedClock pins now_utc while alive, nests,
 * and restores the previous time when it goes.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corv {
namespace {

TEST(ParseRfc3339, AcceptedForms) {
  struct Case {
    std::string text;
    // Seconds are rounded down and nanos always count forward: 1969-12-31T23:59:59.25Z is {-1,
    // 250000000}.
    Instant instant;
  };
  // The offset is subtracted, so 02:30 at +02:30 is 2024-01-01 at midnight UTC. Fraction digits
  // past nine are cut, not rounded. The leap second 23:59:60 lands on the following day's first
  // second.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", {0, 0}},
      {"1970-01-01t00:00:00z", {0, 0}},
      {"2024-01-01T00:00:00Z", {1704067200, 0}},
      {"2024-01-01T02:30:00+02:30", {1704067200, 0}},
      {"2023-12-31T23:00:00-01:00", {1704067200, 0}},
      {"2024-02-29T12:00:00.5Z", {1709208000, 500000000}},
      {"2024-02-29T12:00:00.123456789123Z", {1709208000, 123456789}},
      {"2016-12-31T23:59:60Z", {1483228800, 0}},  // leap second
      {"0001-01-01T00:00:00Z", {-62135596800, 0}},
      {"0000-01-01T00:00:00Z", {-62167219200, 0}},
      {"9999-12-31T23:59:59.999999999Z", {253402300799, 999999999}},
      {"1969-12-31T23:59:59.25Z", {-1, 250000000}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->seconds, c.instant.seconds) << c.text;
    EXPECT_EQ(parsed->nanos, c.instant.nanos) << c.text;
  }
}

TEST(ParseRfc3339, RejectedForms) {
  // Rejected forms include a space separator, one-digit fields, February 29 in 2023 and 2100,
  // second 61, and an offset without a colon. So are stray spaces at either end and a comma before
  // the fraction.
  for (const char* text : {"",
                           "yesterday",
                           "2024-01-01T00:00:00",  // no offset
                           "2024-01-01 00:00:00Z",
                           "2024-01-01X00:00:00Z",
                           "2024-1-01T00:00:00Z",
                           "24-01-01T00:00:00Z",
                           "2024-13-01T00:00:00Z",
                           "2024-00-01T00:00:00Z",
                           "2023-02-29T00:00:00Z",
                           "2100-02-29T00:00:00Z",
                           "2024-04-31T00:00:00Z",
                           "2024-01-00T00:00:00Z",
                           "2024-01-01T24:00:00Z",
                           "2024-01-01T00:60:00Z",
                           "2024-01-01T00:00:61Z",
                           "2024-01-01T00:00:00.Z",
                           "2024-01-01T00:00:00+0100",
                           "2024-01-01T00:00:00+24:00",
                           "2024-01-01T00:00:00+01:60",
                           "2024-01-01T00:00:00+01",
                           "2024-01-01T00:00:00Z ",
                           " 2024-01-01T00:00:00Z",
                           "2024-01-01T00:00:00ZZ",
                           "2024-01-01T00:00Z",
                           "+2024-01-01T00:00:00Z",
                           "2024-01-01T00:00:00,5Z",
                           "\xef\xbc\x92\x30\x32\x34-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

TEST(WholeSecondsBetween, TruncatesTowardZero) {
  struct Case {
    Instant from, to;
    std::int64_t seconds;
  };
  // Examples: 10.5 to 12.0 is 1.5, giving 1, and the reverse gives -1. From 11.4 back to 10.5 is
  // -0.9, giving 0. The last case spans the years 1 to 9999.
  const Case cases[] = {
      {{10, 0}, {10, 999999999}, 0},
      {{10, 500000000}, {11, 400000000}, 0},
      {{10, 500000000}, {12, 0}, 1},
      {{12, 0}, {10, 500000000}, -1},
      {{11, 400000000}, {10, 500000000}, 0},
      {{-62135596800, 0}, {253402300799, 999999999}, 253402300799 + 62135596800},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_seconds_between(c.from, c.to), c.seconds);
}

TEST(NowUtc, FixedClockPinsAndRestores) {
  {
    FixedClock outer(Instant{100, 5});
    EXPECT_EQ(now_utc(), (Instant{100, 5}));
    {
      FixedClock inner(Instant{200, 0});
      EXPECT_EQ(now_utc(), (Instant{200, 0}));
    }
    EXPECT_EQ(now_utc(), (Instant{100, 5}));
  }
  // With both clocks gone, now_utc reads the system clock again.
  EXPECT_GT(now_utc().seconds, 1700000000);  // back on the system clock
}

}  // namespace
}  // namespace corv
