/*
 * Tests the value readers the parser uses: parse_price for --max-price-per-hour, parse_int32 for
 * --node and --limit, and the StatusFilter texts. The error strings checked here are the reasons
 * that parse_test expects after "invalid value '…' for …:". Each test runs tables of accepted and
 * refused words.
 */
#include "cli/value_readers.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "cli/cli.hpp"

namespace corv::cli {
namespace {

// One optional leading "$" is allowed, followed by a decimal number with an optional sign, an
// optional fraction and an optional exponent. "1e-400" underflows and is accepted as 0.
TEST(ParsePrice, AcceptsDecimalNumbersWithOneDollar) {
  const struct {
    const char* word;
    double value;
  } cases[] = {
      {"8", 8.0},       {"8.0", 8.0},    {"$8", 8.0},  {"$8.0", 8.0},   {"5.", 5.0},
      {".5", 0.5},      {"+2.5", 2.5},   {"-1", -1.0}, {"0", 0.0},      {"1e3", 1000.0},
      {"2.5E-1", 0.25}, {"1e+2", 100.0}, {"0.1", 0.1}, {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_price(c.word);
    ASSERT_TRUE(parsed.ok()) << c.word;
    EXPECT_EQ(*parsed, c.value) << c.word;
  }
}

// Words for infinity or NaN are refused, and so are numbers like "$1e400" and "-1e309" that
// overflow to infinity. All give the same reason.
TEST(ParsePrice, RefusesWhatIsNotAFiniteNumber) {
  for (const char* word : {"inf", "-Infinity", "INF", "NaN", "nan", "$-nan", "$1e400", "-1e309"}) {
    auto parsed = parse_price(word);
    ASSERT_FALSE(parsed.ok()) << word;
    EXPECT_EQ(parsed.error(), "not a finite number") << word;
  }
}

TEST(ParsePrice, RefusesEverythingElse) {
  // Once a lone "$" is stripped, nothing is left, so it gets the same empty-string reason as "".
  for (const char* word : {"", "$"}) {
    auto parsed = parse_price(word);
    ASSERT_FALSE(parsed.ok()) << word;
    EXPECT_EQ(parsed.error(), "cannot parse float from empty string") << word;
  }
  // Everything else malformed gets the generic reason: surrounding spaces, a second or trailing
  // "$", hex, commas, units, a double sign, or a bare exponent.
  for (const char* word : {"$$8", "8$", " 8", "8 ", ".", "+", "1e", "1e+", "0x10", "8USD", "1,5",
                           "nan(1)", "infinit", "$ 8", "--1", "e5"}) {
    auto parsed = parse_price(word);
    ASSERT_FALSE(parsed.ok()) << word;
    EXPECT_EQ(parsed.error(), "invalid float literal") << word;
  }
}

// Leading zeros and a plus sign are accepted, and both ends of the int32 range are read exactly. A
// lone sign counts as an invalid digit.
TEST(ParseInt32, ReadsTheWholeRangeAndNamesEachFault) {
  const struct {
    const char* word;
    std::int32_t value;
  } accepted[] = {{"0", 0},
                  {"-1", -1},
                  {"+3", 3},
                  {"007", 7},
                  {"2147483647", std::numeric_limits<std::int32_t>::max()},
                  {"-2147483648", std::numeric_limits<std::int32_t>::min()}};
  for (const auto& c : accepted) {
    auto parsed = parse_int32(c.word);
    ASSERT_TRUE(parsed.ok()) << c.word;
    EXPECT_EQ(*parsed, c.value);
  }
  // The reasons show two stages. A number that fits in 64 bits but not 32 gets the range message
  // naming the value. One beyond 64 bits gets the too large or too small message.
  const struct {
    const char* word;
    const char* reason;
  } refused[] = {
      {"", "cannot parse integer from empty string"},
      {"-", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"1.5", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"--1", "invalid digit found in string"},
      {"2147483648", "2147483648 is not in -2147483648..=2147483647"},
      {"-2147483649", "-2147483649 is not in -2147483648..=2147483647"},
      {"9223372036854775807", "9223372036854775807 is not in -2147483648..=2147483647"},
      {"9223372036854775808", "number too large to fit in target type"},
      {"-9223372036854775809", "number too small to fit in target type"},
      // The overflow is found before the stray character.
      {"99999999999999999999x", "number too large to fit in target type"},
  };
  for (const auto& c : refused) {
    auto parsed = parse_int32(c.word);
    ASSERT_FALSE(parsed.ok()) << c.word;
    EXPECT_EQ(parsed.error(), c.reason) << c.word;
  }
}

// The names must follow the StatusFilter order. bid_status_text is capitalized for some states
// (Allocated, Open, Paused, Preempting) but not for others, and nullopt gives the empty string.
TEST(StatusFilterTexts, NamesAndBidStatusesInOrder) {
  const std::vector<std::string> names = status_filter_names();
  const std::vector<std::string> expected_names = {
      "allocated", "pending",    "open",      "starting", "running",
      "paused",    "preempting", "completed", "failed",   "cancelled"};
  EXPECT_EQ(names, expected_names);
  const std::vector<std::string> bid_statuses = {"Allocated", "pending",  "Open",       "starting",
                                                 "running",   "Paused",   "Preempting", "completed",
                                                 "failed",    "cancelled"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Casting the index to StatusFilter relies on the enumerators being numbered from 0 in the
    // same order as the names.
    const auto filter = static_cast<StatusFilter>(i);
    EXPECT_EQ(status_filter_name(filter), names[i]);
    EXPECT_EQ(bid_status_text(filter), bid_statuses[i]);
  }
  EXPECT_EQ(bid_status_text(std::nullopt), "");
}

}  // namespace
}  // namespace corv::cli
