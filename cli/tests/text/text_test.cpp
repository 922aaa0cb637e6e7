#include "text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corv {
namespace {

std::vector<char32_t> decode_all(std::string_view text) {
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(decode_utf8(text, pos));
  return chars;
}

TEST(DecodeUtf8, ValidAndMalformedSequences) {
  struct Case {
    std::string text;
    std::vector<char32_t> chars;
  };
  const Case cases[] = {
      {"a\u00e9\u4e2d\U0001F600", {U'a', 0xE9, 0x4E2D, 0x1F600}},
      {"\xC0\xAF", {kReplacementChar, kReplacementChar}},                        // overlong slash
      {"\xED\xA0\x80", {kReplacementChar, kReplacementChar, kReplacementChar}},  // surrogate
      {"\xF4\x90\x80\x80x",
       {kReplacementChar, kReplacementChar, kReplacementChar, kReplacementChar,
        U'x'}},                                                   // past U+10FFFF
      {"a\xE4\xB8", {U'a', kReplacementChar, kReplacementChar}},  // truncated at the end
      {"\x80z", {kReplacementChar, U'z'}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_all(c.text), c.chars) << c.text;
}

TEST(AppendUtf8, RoundTripsThroughDecode) {
  for (char32_t c : {U'\x7f', char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF},
                     char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string text;
    append_utf8(text, c);
    EXPECT_EQ(decode_all(text), std::vector<char32_t>{c}) << static_cast<unsigned>(c);
  }
}

TEST(UnicodeWhitespace, IsTheWhiteSpacePropertyOnly) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_unicode_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x08, 0x0E, 0x1C, 0x1F, 0x200B, 0xFEFF, 0x180E, 0x21, 0x2060}) {
    EXPECT_FALSE(is_unicode_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(DisplayWidth, CountsColumnsOnTheTerminal) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"Terminated", 10},
      {"\x1b[31mTerminated\x1b[0m", 10},
      {"\x1b[1;38;5;208mx\x1b[0m", 1},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\a", 4},
      {"\u4e2d\u6587", 4},  // wide
      {"\uff21", 2},        // fullwidth A
      {"e\u0301", 1},       // combining accent
      {"caf\u00e9", 4},
      {"\u00a0", 1},
      {"a\tb", 2},  // control characters take no column
      {" ~", 2},    // the ends of printable ASCII
      {"\x1f\x7f", 0},
      // Past a first word of printable ASCII.
      {"Allocated\x1b[0m", 9},
      {"eight ch\u4e2d\t~", 11},
      {"0123456789abcdef\u0301", 16},
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(CutToWidth, KeepsWholeCharactersWithinTheColumns) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::string kept;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 40, "abc"},
      {"ab中文", 3, "ab"},  // the wide character would cross the edge
      {"ab中文", 4, "ab中"},
      {"中文", 1, ""},
      {"ab́c", 2, "ab́"},  // the mark goes with its character
      {"ab́c", 1, "a"},
      {"ééé", 2, "éé"},
      {"0123456789́x", 10, "0123456789́"},    // past the first run of plain ASCII
      {"[31mred[0m", 3, "[31mred[0m"},  // sequences take no column
      {"[31mred[0m", 2, "[31mre"},
      {"⠀ [00:00] x", 9, "⠀ [00:00]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_to_width(c.text, c.columns), c.kept) << c.text << " " << c.columns;
  }
}

TEST(ToLower, FullUnicodeMapping) {
  struct Case {
    std::string text;
    std::string lowered;
  };
  const Case cases[] = {
      {"8xA100", "8xa100"},
      {"H100-SXM", "h100-sxm"},
      {"\u00c9T\u00c9", "\u00e9t\u00e9"},
      {"\u0130", "i\u0307"},                         // dotted capital I grows a combining dot
      {"\u039f\u0394\u03a3", "\u03bf\u03b4\u03c2"},  // final sigma
      {"\u03a3A", "\u03c3a"},                        // sigma not at a word's end
      {"\u03a3", "\u03c3"},                          // alone: no cased letter before it
      {"\u0410\u0411", "\u0430\u0431"},
      {"a\xFF", "a\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace corv
