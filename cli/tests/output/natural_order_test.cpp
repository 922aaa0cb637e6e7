/*
 * Tests compare_natural against a table of cases, against digit runs too long for any integer
 * type, and for being a strict weak ordering over many short random texts. It compares digit runs
 * by value and skips whitespace.
 */
#include "output/natural_order.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corv {
namespace {

constexpr auto kLess = std::weak_ordering::less;
constexpr auto kEqual = std::weak_ordering::equivalent;
constexpr auto kGreater = std::weak_ordering::greater;

// Turns an ordering into a word, so that a failed expectation prints readable results.
const char* word(std::weak_ordering o) {
  return o == kLess ? "less" : o == kGreater ? "greater" : "equal";
}

TEST(CompareNatural, ComparisonTable) {
  struct Case {
    std::string left, right;
    std::weak_ordering result;
  };
  // A digit run without a leading zero compares by value (2 < 10). A run that starts with '0'
  // compares digit by digit (015 < 12, 0100 < 99). Whitespace, including no-break and ideographic
  // spaces, is skipped but still ends a digit run (1 2 < 12). A zero-width space is not skipped.
  // Only ASCII digits count as numbers, a '-' is not a sign, digits sort before letters, and
  // uppercase sorts before lowercase.
  const Case cases[] = {
      {"node-2", "node-10", kLess},
      {"gpu-10", "gpu-100", kLess},
      {"x15", "x123", kLess},
      {"1.5", "1.10", kLess},
      {"1.2.10", "1.2.9", kGreater},
      {std::string(20, '9'), "1" + std::string(20, '0'), kLess},
      {"x015", "x12", kLess},
      {"x01", "x1", kLess},
      {"x001", "x01", kLess},
      {"x0", "x00", kLess},
      {"x10", "x01", kGreater},
      {"x0100", "x99", kLess},
      {"a0b", "a00b", kLess},
      {"007", "7", kLess},
      {"010", "9", kLess},
      {"a b", "ab", kEqual},
      {" ab", "ab", kEqual},
      {"ab ", "ab", kEqual},
      {"a\tb", "ab", kEqual},
      {"a\u00a0b", "ab", kEqual},
      {"a\u3000b", "ab", kEqual},
      {"a\u200bb", "ab", kGreater},
      {"img 7", "img7", kEqual},
      {"1 2", "12", kLess},
      {"12 3", "123", kLess},
      {"x1 0", "x10", kLess},
      {"x 10", "x9", kGreater},
      {"B", "a", kLess},
      {"Zeta", "alpha", kLess},
      {"a", "a0", kLess},
      {"abc", "ab", kGreater},
      {"", "   ", kEqual},
      {"", "a", kLess},
      {"-1", "1", kLess},
      {"1", "a", kLess},
      {"9", "\uff11", kLess},
      {"9", "\u0663", kLess},
      {"\u00e9", "z", kGreater},
      {"us-east-2", "us-central-1", kGreater},
      {"1xh100", "8xa100", kLess},
      {"8xa100", "8xh100", kLess},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(word(compare_natural(c.left, c.right)), std::string(word(c.result)))
        << "'" << c.left << "' vs '" << c.right << "'";
  }
}

TEST(CompareNatural, LongRunsCompareByValueWithoutBound) {
  // Nine repeated 5000 times is compared with 1 followed by 5000 zeros. The second run is one
  // digit longer and so greater, though neither fits any integer type.
  const std::string big = "n" + std::string(5000, '9');
  const std::string bigger = "n1" + std::string(5000, '0');
  EXPECT_EQ(compare_natural(big, bigger), kLess);
  EXPECT_EQ(compare_natural(bigger, big), kGreater);
  EXPECT_EQ(compare_natural(big, big), kEqual);
}

// Any sort needs a strict weak ordering: check it exhaustively over many short texts.
TEST(CompareNatural, IsAStrictWeakOrdering) {
  // Doubled zeros, a letter, a space and a tab in the alphabet make random texts hit leading
  // zeros, skipped whitespace and split digit runs.
  const std::string alphabet = "0019a b\t";
  // The fixed seed yields the same 132 random texts, after the eight fixed ones, on every run.
  std::mt19937 random(7);
  std::vector<std::string> texts = {"", " ", "0", "00", "1", "01", "10", "a"};
  while (texts.size() < 140) {
    std::string text;
    const std::size_t length = random() % 6;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  const std::size_t n = texts.size();
  // All n×n results are computed once, so the triple loop only looks them up.
  std::vector<std::weak_ordering> cmp(n * n, kEqual);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) cmp[i * n + j] = compare_natural(texts[i], texts[j]);
  }
  const auto at = [&](std::size_t i, std::size_t j) { return cmp[i * n + j]; };
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(at(i, i), kEqual) << texts[i];
    for (std::size_t j = 0; j < n; ++j) {
      // Antisymmetry: swapping the sides flips the result.
      ASSERT_EQ(at(i, j), 0 <=> at(j, i)) << "'" << texts[i] << "' '" << texts[j] << "'";
      for (std::size_t k = 0; k < n; ++k) {
        // Transitivity of less and of equal.
        if (at(i, j) == kLess && at(j, k) == kLess) {
          ASSERT_EQ(at(i, k), kLess) << texts[i] << "|" << texts[j] << "|" << texts[k];
        }
        if (at(i, j) == kEqual && at(j, k) == kEqual) {
          ASSERT_EQ(at(i, k), kEqual) << texts[i] << "|" << texts[j] << "|" << texts[k];
        }
        // A text equal to one that is less than a third text must itself be less than that third
        // text.
        if (at(i, j) == kEqual && at(j, k) == kLess) {
          ASSERT_EQ(at(i, k), kLess) << texts[i] << "|" << texts[j] << "|" << texts[k];
        }
      }
    }
  }
}

}  // namespace
}  // namespace corv
