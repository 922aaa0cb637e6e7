#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "text/table.hpp"

namespace corv {

// One output record per input record, in the same order.
template <class Record, class Make>
auto map_records(const std::vector<Record>& records, Make make) {
  std::vector<std::invoke_result_t<Make&, const Record&>> out;
  out.reserve(records.size());
  for (const Record& record : records) out.push_back(make(record));
  return out;
}

// A table of one row type: `Row::titles()` over each row's `cells()`, views of the rows' texts.
template <class Row>
std::string render_rows(const std::vector<Row>& rows) {
  std::vector<std::string_view> cells;
  cells.reserve(rows.size() * Row::titles().size());
  for (const Row& row : rows) {
    const auto row_cells = row.cells();
    cells.insert(cells.end(), row_cells.begin(), row_cells.end());
  }
  return render_table_cells(Row::titles(), cells);
}

}  // namespace corv
