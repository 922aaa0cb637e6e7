/*
 * Renders the table in two passes. The first pass measures each title's and each cell's display
 * width once, keeps the cell widths in a flat rows-by-columns array, and widens each column to its
 * widest entry. The second pass builds the three border lines, reserves the output from those
 * widths, then writes the title line, the rule and one line per row. Each cell is padded with
 * spaces to its column's width, plus one space on each side.
 */
#include "util/table.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace corv {

namespace {

// "─" is three bytes in UTF-8, so the reserve counts bytes, not columns. A count of zero gives an
// empty string.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Each column spans its width plus two for the padding spaces, so borders line up with row lines:
// widths {3,1} with "╭", "┬", "╮" give "╭─────┬───╮".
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

// `cell_widths` holds the display width of each cell of `cells`.
void append_row_line(std::string& out, const TableRow& cells, const std::size_t* cell_widths,
                     const std::vector<std::size_t>& widths) {
  out += "│";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // Cells past the row's end print as empty, and their cell_widths entry is never read.
    const std::string_view cell = i < cells.size() ? std::string_view(cells[i]) : "";
    out += ' ';
    out += cell;
    // Pads by the column's width less the cell's own, plus the trailing space. A missing cell
    // counts as width 0. widths[i] is the column's maximum, so the difference is never negative.
    out.append(widths[i] - (i < cells.size() ? cell_widths[i] : 0) + 1, ' ');
    out += "│";
  }
}

}  // namespace

std::string render_table(const TableRow& titles, const std::vector<TableRow>& rows) {
  // Each cell's width is measured once; tables run to 100k rows.
  const std::size_t columns = titles.size();
  std::vector<std::size_t> widths;
  widths.reserve(columns);
  for (const std::string& title : titles) widths.push_back(display_width(title));
  std::vector<std::size_t> title_widths = widths;
  // Indexed r * columns + i. Slots for cells that a short row lacks stay zero and are never read.
  std::vector<std::size_t> cell_widths(rows.size() * columns);
  std::size_t cell_bytes = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const TableRow& row = rows[r];
    // Cells beyond the title count are skipped, so they widen no column.
    for (std::size_t i = 0; i < columns && i < row.size(); ++i) {
      const std::size_t width = display_width(row[i]);
      cell_widths[r * columns + i] = width;
      widths[i] = std::max(widths[i], width);
      // Bytes beyond one per column: escapes, UTF-8.
      cell_bytes += row[i].size() > width ? row[i].size() - width : 0;
    }
  }

  const std::string top = border(widths, "╭", "┬", "╮");
  const std::string middle = border(widths, "├", "┼", "┤");
  const std::string bottom = border(widths, "╰", "┴", "╯");
  std::size_t line_bytes = std::string_view("│").size();
  // Counts one byte per display column. The bytes that cells take beyond their width are added
  // separately as cell_bytes, and one newline per line is added below.
  for (std::size_t width : widths) line_bytes += width + 2 + std::string_view("│").size();
  std::string table;
  table.reserve(top.size() + middle.size() + bottom.size() + (rows.size() + 1) * (line_bytes + 1) +
                cell_bytes + 64);
  table += top;
  table += '\n';
  // The titles use their own measured widths, copied before the column maxima replaced them.
  append_row_line(table, titles, title_widths.data(), widths);
  table += '\n';
  table += middle;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    table += '\n';
    append_row_line(table, rows[r], cell_widths.data() + r * columns, widths);
  }
  table += '\n';
  table += bottom;
  return table;
}

}  // namespace corv
