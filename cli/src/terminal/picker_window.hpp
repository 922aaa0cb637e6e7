#pragma once
// The part of a picker's list that is drawn: the rows that fit on the screen under the heading,
// moved along with the cursor. It counts screen lines, not rows: a row wider than the terminal
// wraps and takes as many lines as its display width needs, and a window that counted rows would
// scroll the heading and the cursor's row off a short, narrow screen.

#include <cstddef>
#include <functional>
#include <utility>

namespace corv {

struct TerminalSize {
  std::size_t rows = 24;
  std::size_t columns = 80;
};

// The screen lines that a line `width` columns wide takes on a terminal `columns` wide: at least
// one, as an empty line takes one too.
std::size_t screen_lines(std::size_t width, std::size_t columns);

class PickerWindow {
 public:
  // The rows [first, last) to draw, the cursor's among them, under a heading `heading_width`
  // wide; `row_width(i)` is the display width of row i as drawn. One line stays free below the
  // frame for the cursor. A row taller than the screen is drawn alone.
  std::pair<std::size_t, std::size_t> range(
      std::size_t cursor, std::size_t count, std::size_t heading_width, TerminalSize size,
      const std::function<std::size_t(std::size_t)>& row_width);

 private:
  std::size_t first_ = 0;
};

}  // namespace corv
