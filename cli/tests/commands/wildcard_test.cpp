/*
 * Tests matches_wildcard, where * matches any run of characters and ? matches exactly one
 * character, one UTF-8 character rather than one byte. The match covers the whole name and is
 * case-sensitive. Results are checked against a hand-written table, against a recursive reference
 * over every short pattern and name, and on long segments and patterns with many stars.
 */
#include "output/wildcard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corv {
namespace {

struct WildcardCase {
  std::string_view pattern;
  std::string_view name;
  bool matches;
};

TEST(Wildcard, Table) {
  const WildcardCase cases[] = {
      {"dev-*", "dev-1", true},
      {"dev-*", "dev-", true},
      {"dev-*", "prod-dev-1", false},
      {"dev-?", "dev-1", true},
      {"dev-?", "dev-10", false},
      {"DEV-*", "dev-1", false},
      {"train", "train", true},
      {"train", "train2", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "acb", false},
      {"*ab", "aab", true},
      {"a*a", "a", false},
      {"?", "é", true},  // one character, two bytes
      {"??", "é", false},
      {"*é?", "xéy", true},
      {"**", "x", true},
      {"*?*?*", "a", false},
      {"a*?", "ab", true},
      {" dev", "dev", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_wildcard(c.pattern, c.name), c.matches)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  }
}

// The definition, tried split by split.
bool reference(std::string_view p, std::string_view n) {
  // An empty pattern matches only an empty name.
  if (p.empty()) return n.empty();
  // A star tries every split, from matching nothing up to the whole rest of the name. This is
  // exponential, but fine for the short inputs used here.
  if (p[0] == '*') {
    for (std::size_t j = 0; j <= n.size(); ++j) {
      if (reference(p.substr(1), n.substr(j))) return true;
    }
    return false;
  }
  if (n.empty() || (p[0] != '?' && p[0] != n[0])) return false;
  return reference(p.substr(1), n.substr(1));
}

// Every pattern and name up to five characters over a small alphabet.
TEST(Wildcard, AgreesWithTheDefinition) {
  const std::string pattern_chars = "ab*?";
  const std::string name_chars = "ab";
  // Builds every string of length 0 to max, one length per round. Each round extends only the
  // strings made in the previous round, which lie between begin and end.
  auto all_texts = [](const std::string& chars, std::size_t max) {
    std::vector<std::string> out{""};
    for (std::size_t begin = 0, len = 1; len <= max; ++len) {
      const std::size_t end = out.size();
      for (std::size_t i = begin; i < end; ++i) {
        for (char c : chars) out.push_back(out[i] + c);
      }
      begin = end;
    }
    return out;
  };
  const auto patterns = all_texts(pattern_chars, 5);
  // That gives 1365 patterns and 127 names, or 173355 pairs.
  const auto names = all_texts(name_chars, 6);
  for (const auto& p : patterns) {
    for (const auto& n : names) {
      // ASSERT stops at the first disagreement instead of reporting thousands.
      ASSERT_EQ(matches_wildcard(p, n), reference(p, n))
          << "pattern '" << p << "' name '" << n << "'";
    }
  }
}

// Segments longer than one machine word, and hostile patterns that make backtracking explode.
TEST(Wildcard, LongSegmentsAndHostilePatterns) {
  const std::string long_part(100, 'x');
  // The 100-character literal segment must be found inside the name with any text on either side.
  EXPECT_TRUE(matches_wildcard("*" + long_part + "y*", "zz" + long_part + "yzz"));
  EXPECT_FALSE(matches_wildcard("*" + long_part + "y*", "zz" + long_part + "zz"));
  // A segment of 69 ? followed by q, 70 characters in all, must match the last 70 characters of
  // the name.
  std::string segment(70, '?');
  segment[69] = 'q';
  EXPECT_TRUE(matches_wildcard("*" + segment + "*", std::string(80, 'a') + "q"));

  std::string pattern;
  // The pattern has 201 stars, and the name has no b, so the result must be false. The test also
  // has to finish on a 20000-character name.
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_FALSE(matches_wildcard(pattern, std::string(20000, 'a')));
}

}  // namespace
}  // namespace corv
