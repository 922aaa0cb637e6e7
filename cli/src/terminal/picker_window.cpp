#include "terminal/picker_window.hpp"

#include <algorithm>

namespace corv {

std::size_t screen_lines(std::size_t width, std::size_t columns) {
  return std::max<std::size_t>(1, (width + columns - 1) / columns);
}

std::pair<std::size_t, std::size_t> PickerWindow::range(
    std::size_t cursor, std::size_t count, std::size_t heading_width, TerminalSize size,
    const std::function<std::size_t(std::size_t)>& row_width) {
  const std::size_t heading = screen_lines(heading_width, size.columns);
  const std::size_t budget = size.rows > heading + 1 ? size.rows - heading - 1 : 1;
  auto lines = [&](std::size_t i) { return screen_lines(row_width(i), size.columns); };
  std::size_t all = 0;
  for (std::size_t i = 0; i < count && all <= budget; ++i) all += lines(i);
  if (all <= budget) return {0, count};

  first_ = std::min(first_, cursor);
  std::size_t used = 0;
  for (std::size_t i = first_; i <= cursor; ++i) used += lines(i);
  // Moving down: the cursor's row at the bottom, with as many above it as fit.
  while (first_ < cursor && used > budget) used -= lines(first_++);
  std::size_t last = cursor + 1;
  while (last < count && used + lines(last) <= budget) used += lines(last++);
  // At the end of the list the rows above it fill the screen.
  while (last == count && first_ > 0 && used + lines(first_ - 1) <= budget) {
    used += lines(--first_);
  }
  return {first_, last};
}

}  // namespace corv
