#include "json/utf8.hpp"

#include <gtest/gtest.h>

namespace corv::json {
namespace {

TEST(LossyUtf8, ReplacesEachBrokenSequenceOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \xC3\xA9\xF0\x9F\x98\x80", "plain \xC3\xA9\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two bytes, two marks
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut short at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                            // broken before x
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ab\xFF"
       "c\xC3\xA9\x80"
       "de",
       "ab\xEF\xBF\xBD"
       "c\xC3\xA9\xEF\xBF\xBD"
       "de"},  // valid runs between two breaks
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lossy_utf8(in), out);
}

// Bytes are checked in blocks of 64 and words of 8: a sequence, broken or whole, is found
// wherever it falls in or across those, after runs of any length.
TEST(LossyUtf8, FindsSequencesAtEveryOffset) {
  const std::pair<std::string, std::string> sequences[] = {
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (std::size_t before = 0; before < 150; ++before) {
    for (const auto& [in, out] : sequences) {
      const std::string head(before, 'a');
      const std::string tail(before % 11, 'z');
      EXPECT_EQ(to_lossy_utf8(head + in + tail), head + out + tail) << before;
      EXPECT_EQ(to_lossy_utf8(head + in), head + out) << before;
    }
  }
}

}  // namespace
}  // namespace corv::json
