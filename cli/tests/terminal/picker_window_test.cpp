#include "terminal/picker_window.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace corv {
namespace {

struct WindowCase {
  const char* name;
  std::size_t rows;
  std::size_t heading_width;
  std::vector<std::size_t> row_widths;
  std::vector<std::size_t> cursors;  // moved to in turn; the last one's window is checked
  std::pair<std::size_t, std::size_t> expected;
};

// On a terminal 40 columns wide: a row of 50 takes two lines, one of 130 four.
const WindowCase kCases[] = {
    {"moving down keeps the cursor's row last", 6, 8, {10, 50, 10, 50, 10, 10}, {3}, {2, 5}},
    {"moving up starts at the cursor's row", 6, 8, {50, 50, 50, 50, 50}, {4, 1}, {1, 3}},
    {"a heading that wraps leaves fewer lines", 6, 50, {10, 10, 10, 10}, {3}, {1, 4}},
    {"a row taller than the screen is drawn alone", 4, 8, {10, 130, 10}, {1}, {1, 2}},
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class PickerWindowTest : public testing::TestWithParam<WindowCase> {};

TEST_P(PickerWindowTest, CountsScreenLines) {
  const WindowCase& c = GetParam();
  PickerWindow window;
  std::pair<std::size_t, std::size_t> range;
  for (const std::size_t cursor : c.cursors) {
    range = window.range(cursor, c.row_widths.size(), c.heading_width, {c.rows, 40},
                         [&](std::size_t i) { return c.row_widths[i]; });
  }
  EXPECT_EQ(range, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PickerWindowTest, testing::ValuesIn(kCases));

}  // namespace
}  // namespace corv
