/*
 * Renders a box-drawn table. render_table flattens the rows into one view per cell, giving short
 * rows empty views and dropping extra cells, then hands them to render_table_cells. That function
 * measures each cell's display width once and makes each column as wide as its widest title or
 * cell. It then writes the top border, the title row, the rule, the data rows and the bottom
 * border, joined by newlines. The output buffer is reserved up front from the border sizes, the
 * bytes per row line and the extra bytes of escapes and multi-byte characters.
 */
#include "text/table.hpp"

#include <algorithm>

#include "text/text.hpp"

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
    // Two more rules than the column's width cover the single space of padding on each side of its
    // cells.
    line += repeat("─", widths[i] + 2);
  }
  line += right;
  return line;
}

// `cells` and `cell_widths` hold one row's cells and their display widths.
template <class Cell>
void append_row_line(std::string& out, const Cell* cells, const std::size_t* cell_widths,
                     const std::vector<std::size_t>& widths) {
  out += "│";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    out += ' ';
    out += cells[i];
    // Pads to the column's width plus the closing space: a cell of width 3 in a column of width 5
    // gets 5 - 3 + 1 = 3 spaces. Because widths are column maxima, the subtraction never goes
    // below zero.
    out.append(widths[i] - cell_widths[i] + 1, ' ');
    out += "│";
  }
}

}  // namespace

std::string render_table(const TableRow& titles, const std::vector<TableRow>& rows) {
  const std::size_t columns = titles.size();
  std::vector<std::string_view> cells(rows.size() * columns);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < columns && i < rows[r].size(); ++i) {
      cells[r * columns + i] = rows[r][i];
    }
  }
  return render_table_cells(titles, cells);
}

std::string render_table_cells(const TableRow& titles, const std::vector<std::string_view>& cells) {
  // Each cell's width is measured once; tables run to 100k rows.
  const std::size_t columns = titles.size();
  // With no titles there are no columns and no rows. Cells past the last whole row are ignored by
  // the integer division.
  const std::size_t rows = columns == 0 ? 0 : cells.size() / columns;
  std::vector<std::size_t> widths;
  widths.reserve(columns);
  for (const std::string& title : titles) widths.push_back(display_width(title));
  // The title widths are kept apart because `widths` grows below into the columns' maxima.
  std::vector<std::size_t> title_widths = widths;
  std::vector<std::size_t> cell_widths(rows * columns);
  std::size_t cell_bytes = 0;
  for (std::size_t c = 0; c < rows * columns; ++c) {
    const std::size_t width = display_width(cells[c]);
    cell_widths[c] = width;
    widths[c % columns] = std::max(widths[c % columns], width);
    // Bytes beyond one per column: escapes, UTF-8.
    cell_bytes += cells[c].size() > width ? cells[c].size() - width : 0;
  }

  const std::string top = border(widths, "╭", "┬", "╮");
  const std::string middle = border(widths, "├", "┼", "┤");
  const std::string bottom = border(widths, "╰", "┴", "╯");
  std::size_t line_bytes = std::string_view("│").size();
  // Bytes of one row line with one byte per column: a bar, then for each column its width, two
  // spaces and a bar. With widths {3, 5} and a three-byte bar that is 3 + 8 + 10 = 21.
  for (std::size_t width : widths) line_bytes += width + 2 + std::string_view("│").size();
  std::string table;
  // Room for the title row and every data row, each with its newline, plus the extra cell bytes
  // and some slack.
  table.reserve(top.size() + middle.size() + bottom.size() + (rows + 1) * (line_bytes + 1) +
                cell_bytes + 64);
  table += top;
  table += '\n';
  append_row_line(table, titles.data(), title_widths.data(), widths);
  table += '\n';
  table += middle;
  for (std::size_t r = 0; r < rows; ++r) {
    table += '\n';
    append_row_line(table, cells.data() + r * columns, cell_widths.data() + r * columns, widths);
  }
  table += '\n';
  table += bottom;
  return table;
}

}  // namespace corv
