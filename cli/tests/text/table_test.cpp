/*
 * Checks render_table's boxed output. Each column is as wide as its widest cell in terminal
 * columns, not bytes, so colour sequences count for nothing and wide characters count two. Every
 * cell gets one space of padding on each side.
 */
#include "text/table.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

TEST(RenderTable, ColouredCellCountsAsItsPlainWord) {
  const std::string table = render_table({"Name", "Status"}, {
                                                                 {"a", "\x1b[31mTerminated\x1b[0m"},
                                                                 {"long-name", "Open"},
                                                             });
  // The Status column is sized by the plain word Terminated: 10 columns plus two padding spaces
  // gives the 12 dashes, while the cell's escape bytes go out unchanged.
  EXPECT_EQ(table,
            "╭───────────┬────────────╮\n"
            "│ Name      │ Status     │\n"
            "├───────────┼────────────┤\n"
            "│ a         │ \x1b[31mTerminated\x1b[0m │\n"
            "│ long-name │ Open       │\n"
            "╰───────────┴────────────╯");
}

TEST(RenderTable, NoRowsIsStillATable) {
  EXPECT_EQ(render_table({"Name", "Age"}, {}),
            "╭──────┬─────╮\n"
            "│ Name │ Age │\n"
            "├──────┼─────┤\n"
            "╰──────┴─────╯");
}

TEST(RenderTable, WideCharactersTakeTwoColumns) {
  EXPECT_EQ(render_table({"#", "Name"}, {{"0", "\u8282\u70b9"}, {"1", "ab"}}),
            "╭───┬──────╮\n"
            "│ # │ Name │\n"
            "├───┼──────┤\n"
            "│ 0 │ \u8282\u70b9 │\n"
            "│ 1 │ ab   │\n"
            "╰───┴──────╯");
}

// A row with fewer cells than the heading still draws every column, filled with blanks.
TEST(RenderTable, ShortRowsArePaddedAndEmptyCellsKeepTheirColumn) {
  EXPECT_EQ(render_table({"A", "B"}, {{"x"}, {"", ""}}),
            "╭───┬───╮\n"
            "│ A │ B │\n"
            "├───┼───┤\n"
            "│ x │   │\n"
            "│   │   │\n"
            "╰───┴───╯");
}

}  // namespace
}  // namespace corv
