#include "util/table.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace corv {

namespace {

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string border(const std::vector<std::size_t>& widths, std::string_view left,
                   std::string_view join, std::string_view right) {
  std::string line(left);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) line += join;
    line += repeat("─", widths[i] + 2);
  }
  line += right;
  return line;
}

std::string row_line(const TableRow& cells, const std::vector<std::size_t>& widths) {
  std::string line = "│";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string_view cell = i < cells.size() ? std::string_view(cells[i]) : "";
    line += ' ';
    line += cell;
    line.append(widths[i] - display_width(cell) + 1, ' ');
    line += "│";
  }
  return line;
}

}  // namespace

std::string render_table(const TableRow& titles, const std::vector<TableRow>& rows) {
  std::vector<std::size_t> widths;
  widths.reserve(titles.size());
  for (const std::string& title : titles) widths.push_back(display_width(title));
  for (const TableRow& row : rows) {
    for (std::size_t i = 0; i < widths.size() && i < row.size(); ++i) {
      widths[i] = std::max(widths[i], display_width(row[i]));
    }
  }

  std::string table = border(widths, "╭", "┬", "╮");
  table += '\n';
  table += row_line(titles, widths);
  table += '\n';
  table += border(widths, "├", "┼", "┤");
  for (const TableRow& row : rows) {
    table += '\n';
    table += row_line(row, widths);
  }
  table += '\n';
  table += border(widths, "╰", "┴", "╯");
  return table;
}

}  // namespace corv
