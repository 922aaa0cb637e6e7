#pragma once
// Box-drawn text tables with rounded corners, a rule under the header only, and every column as
// wide as its widest cell in display width (colour sequences take no room).

#include <string>
#include <vector>

namespace corv {

using TableRow = std::vector<std::string>;

// The table as one text without a trailing newline. A row with fewer cells than there are
// titles is padded with empty cells; extra cells are dropped.
std::string render_table(const TableRow& titles, const std::vector<TableRow>& rows);

}  // namespace corv
