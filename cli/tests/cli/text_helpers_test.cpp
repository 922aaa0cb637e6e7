/*
 * Tests the text helpers. status_word picks a status word from a report line. trim_to_option trims
 * an optional value or falls back to another one. cli::jaro scores string similarity on code
 * points, and cli::most_similar uses that score to choose the suggestion in "a similar ... exists"
 * tips. Each test runs a table of inputs and exact expected results.
 */
#include "cli/text_helpers.hpp"

#include <gtest/gtest.h>

#include "cli/similarity.hpp"

namespace corv {
namespace {

// The separator is a colon followed by an ASCII space. Without it, as in "ready to go" or a colon
// followed by a no-break space, the first word of the whole line is taken instead. Unicode spaces
// also end a word, so "ok" stops before the em space.
TEST(StatusWord, TakesTheFirstWordAfterTheFirstColon) {
  const struct {
    const char* line;
    const char* word;
  } cases[] = {
      {"API key: ok", "ok"},
      {"API key: invalid (HTTP 401 from API)", "invalid"},
      {"Project: missing: none", "missing:"},
      {"ready to go", "ready"},
      {"  leading", "leading"},
      {"Billing: ", ""},
      {"Billing:    ", "   "},
      {"Billing: \u00a0\u3000ok\u2003more", "ok"},
      {"Billing:\u00a0ok", "Billing:"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(status_word(c.line), c.word) << c.line;
}

// A present value is used even when it trims to nothing. In that case the result is nullopt, and
// the fallback is not tried. Unicode spaces and the line separator are trimmed, but inner spaces
// stay.
TEST(TrimToOption, PrefersTheValueAndDropsEmptyResults) {
  EXPECT_EQ(trim_to_option(std::nullopt, " word "), "word");
  EXPECT_EQ(trim_to_option(std::string("   "), "fallback"), std::nullopt);
  EXPECT_EQ(trim_to_option(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(trim_to_option(std::string("\u00a0key\u2028"), "fallback"), "key");
  EXPECT_EQ(trim_to_option(std::string("a b"), std::nullopt), "a b");
  EXPECT_EQ(trim_to_option(std::nullopt, "\t\n"), std::nullopt);
}

// Worked numbers: martha/marhta has 6 matches and 1 transposition, so (1 + 1 + 5/6)/3 ≈ 0.944444.
// dixon/dicksonx has 4 matches and none transposed, so (4/5 + 4/8 + 1)/3 ≈ 0.766667.
TEST(Similarity, JaroOnCodePoints) {
  EXPECT_DOUBLE_EQ(cli::jaro("", ""), 1.0);
  EXPECT_DOUBLE_EQ(cli::jaro("abc", ""), 0.0);
  EXPECT_DOUBLE_EQ(cli::jaro("list", "list"), 1.0);
  EXPECT_NEAR(cli::jaro("martha", "marhta"), 0.944444, 1e-6);
  EXPECT_NEAR(cli::jaro("dixon", "dicksonx"), 0.766667, 1e-6);
  // One code point each, not two bytes.
  EXPECT_DOUBLE_EQ(cli::jaro("é", "é"), 1.0);
  // In UTF-8, é and è share a lead byte. Comparing bytes would find a match; comparing code points
  // finds none, so the score is 0.
  EXPECT_DOUBLE_EQ(cli::jaro("é", "è"), 0.0);
}

// A candidate must score strictly above 0.7. lst against list scores (3/3 + 3/4 + 1)/3 ≈ 0.917. ab
// against ac scores (1/2 + 1/2 + 1)/3 ≈ 0.667, which is too low. abcx scores 5/6 against both abcy
// and abcz, and the tie goes to the later one, abcz.
TEST(Similarity, AboveThresholdHighestWinsTiesGoLater) {
  EXPECT_EQ(cli::most_similar("lst", {"list", "list-types", "help"}), "list");
  EXPECT_EQ(cli::most_similar("zzz", {"list", "help"}), std::nullopt);
  EXPECT_EQ(cli::most_similar("ab", {"ac", "ad"}), std::nullopt);  // 2/3 is not above 0.7
  EXPECT_EQ(cli::most_similar("abcx", {"abcy", "abcz"}), "abcz");
}

}  // namespace
}  // namespace corv
