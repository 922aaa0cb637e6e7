#pragma once
// Box-drawn text tables with rounded corners, a rule under the header only, and every column as
// wide as its widest cell in display width (colour sequences take no room).

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

using TableRow = std::vector<std::string>;

// The cells of one row, in the order of the titles, as views of the row's own texts.
template <std::size_t Columns>
using CellViews = std::array<std::string_view, Columns>;

// The table as one text without a trailing newline. A row with fewer cells than there are
// titles is padded with empty cells; extra cells are dropped.
std::string render_table(const TableRow& titles, const std::vector<TableRow>& rows);
// The same with every row's cells one after another, as many per row as there are titles.
std::string render_table_cells(const TableRow& titles, const std::vector<std::string_view>& cells);

}  // namespace corv
