#include "output/age.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

// 2025-03-01T12:00:00Z
constexpr Instant kNow{1740830400, 0};

TEST(FormatAge, Boundaries) {
  struct Case {
    std::string timestamp;
    std::string age;
  };
  const Case cases[] = {
      {"2025-03-01T12:00:00Z", "0m ago"},
      {"2025-03-01T11:59:01Z", "0m ago"},       // 59 s
      {"2025-03-01T11:59:00Z", "1m ago"},       // 60 s
      {"2025-03-01T11:00:01Z", "59m ago"},      // 3599 s
      {"2025-03-01T11:00:00Z", "1h 0m ago"},    // 3600 s
      {"2025-02-28T12:00:01Z", "23h 59m ago"},  // 86399 s
      {"2025-02-28T12:00:00Z", "1d 0h ago"},    // 86400 s
      {"2025-02-28T10:58:59Z", "1d 1h ago"},    // 1 d 1 h 1 m 1 s
      {"2024-03-01T12:00:00Z", "365d 0h ago"},
      {"2025-03-01T11:59:00.5Z", "0m ago"},     // 59.5 s is still 59 whole seconds
      {"2025-03-01T13:00:00+01:00", "0m ago"},  // the same instant with an offset
      {"2025-03-01T10:30:00-01:00", "30m ago"},
      {"2025-03-01T12:01:30Z", "-1m ago"},  // 90 s ahead
      {"2025-03-01T12:00:30Z", "0m ago"},   // 30 s ahead
      {"2025-03-01T12:05:30Z", "-5m ago"},
      {"2025-03-01T14:05:00Z", "-5m ago"},  // hours ahead are not shown
      {"2025-03-03T12:00:00Z", "0m ago"},   // whole days ahead
      {"2025-03-01T12:00:00", "unknown age"},
      {"yesterday", "unknown age"},
      {"", "unknown age"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_age(c.timestamp, kNow), c.age) << c.timestamp;
}

TEST(FormatAge, ExtremeYearsDoNotOverflow) {
  EXPECT_EQ(format_age("0001-01-01T00:00:00Z", Instant{253402300799, 0}), "3652058d 23h ago");
  EXPECT_EQ(format_age("9999-12-31T23:59:59Z", Instant{-62135596800, 0}), "-59m ago");
}

TEST(FormatAge, UsesTheCurrentClock) {
  FixedClock clock(kNow);
  EXPECT_EQ(format_age("2025-03-01T10:00:00Z"), "2h 0m ago");
}

}  // namespace
}  // namespace corv
