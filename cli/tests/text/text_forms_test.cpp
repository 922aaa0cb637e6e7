#include "text/text_forms.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/table.hpp"

namespace corv {
namespace {

struct EscapeCase {
  std::string text;
  std::string escaped;
};

TEST(EscapeControls, EveryControlAsItsCodeAndNothingElse) {
  const EscapeCase cases[] = {
      {"plain name-1", "plain name-1"},
      {"x\x1b]0;owned\a\x1b[2J", "x\\u{1b}]0;owned\\u{7}\\u{1b}[2J"},
      {std::string("a\0b", 3), "a\\u{0}b"},
      {"tab\there\nnext\r", "tab\\u{9}here\\u{a}next\\u{d}"},
      {"\x1f\x20\x7e\x7f", "\\u{1f} ~\\u{7f}"},
      {"\u0080\u0085\u009b\u009f", "\\u{80}\\u{85}\\u{9b}\\u{9f}"},  // C1
      {"\u00a0é\u8282\u2028", "\u00a0é\u8282\u2028"},                // not controls
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
      {"\xc2", "\xc2"},  // a broken sequence is no control character
      // Past a first word of printable ASCII.
      {"printable-run\x1b[2J", "printable-run\\u{1b}[2J"},
      {"eight ch\u0085 and \x7f", "eight ch\\u{85} and \\u{7f}"},
      {"0123456789abcdef~\t", "0123456789abcdef~\\u{9}"},
      {"", ""},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(escape_controls(c.text), c.escaped) << c.text;
    // A text has controls exactly when escaping changes it, so the same table checks
    // has_control_chars too.
    EXPECT_EQ(has_control_chars(c.text), c.text != c.escaped) << c.text;
    EXPECT_EQ(fmt::format("<{}>", escaped(c.text)), "<" + c.escaped + ">") << c.text;
  }
}

TEST(EscapeControls, FormatSpecsApplyToTheEscapedText) {
  EXPECT_EQ(fmt::format("[{:<9}]", escaped("a\tb")), "[a\\u{9}b  ]");
  EXPECT_EQ(fmt::format("[{:>4}]", escaped("ab")), "[  ab]");
}

TEST(EscapeControls, TableColumnsCountTheEscapeCharacters) {
  // The escaped name is 10 columns wide, and the border's 12 dashes are those 10 plus padding.
  const std::string name = escape_controls("x\x1b[2J");
  EXPECT_EQ(render_table({"Name"}, {{name}, {"a"}}),
            "╭────────────╮\n"
            "│ Name       │\n"
            "├────────────┤\n"
            "│ x\\u{1b}[2J │\n"
            "│ a          │\n"
            "╰────────────╯");
}

}  // namespace
}  // namespace corv
