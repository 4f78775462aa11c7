// The screen a test expects, built cell by cell from blanks, frames and texts
// at screen positions, and compared with the console row by row.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/terminal/console.h"

namespace tramo::test {

struct ExpectedScreen {
  std::array<std::string, screenRows> rows;

  ExpectedScreen() { rows.fill(std::string(screenColumns, ' ')); }

  // Text at a screen position (1-based column and row).
  ExpectedScreen& text(int column, int row, std::string_view text) {
    rows[static_cast<std::size_t>(row - 1)].replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return *this;
  }

  // A double-line frame in screen coordinates, written here from its glyphs
  // so that it does not lean on the frame drawing under test.
  ExpectedScreen& frame(int x1, int y1, int x2, int y2) {
    std::string middle(static_cast<std::size_t>(x2 - x1 - 1), '\xCD');
    text(x1, y1, "\xC9" + middle + "\xBB");
    for (int row = y1 + 1; row < y2; ++row) text(x1, row, "\xBA").text(x2, row, "\xBA");
    text(x1, y2, "\xC8" + middle + "\xBC");
    return *this;
  }
};

// Compares every row, so that a failure names the rows that differ.
inline void expectScreen(const Console& console, const ExpectedScreen& expected) {
  for (int row = 1; row <= screenRows; ++row)
    EXPECT_EQ(screenLine(console, row), expected.rows[static_cast<std::size_t>(row - 1)]) << "screen row " << row;
}

}  // namespace tramo::test
