/*
 * Checks the two ways the program ends on a fatal error, by catching the ProgramEnd each throws
 * and comparing the console left behind with an expected screen. Both start from a console filled
 * with '#', so any cell that was not cleared shows up. With a code, the whole screen is cleared
 * and the cursor comes back; without one, the active window alone is cleared, and window and
 * cursor stay as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/program_end.h"
#include "screen/screen.h"
#include "support/expected_screen.h"

namespace tramo {
namespace {

using test::ExpectedScreen;

// A console in the middle of a transfer: every cell holds something, the
// progress window is active and the cursor is hidden.
Console consoleInATransfer() {
  Console console;
  console.cells.fill('#');
  setWindow(console, 4, 4, 76, 21);
  setCursorHidden(console, true);
  return console;
}

TEST(ShowFatalError, ClearsTheWholeScreenShowsTheCodeAndEndsWithStatusOne) {
  struct Case {
    int code;
    const char* codeLine;
  };
  const std::vector<Case> cases = {
      {2, "Error code: 2"},  // a source deleted after the selection
      {0, "Error code: 0"},  // a write that moved nothing with no error reported
      {101, "Error code: 101"},
      {-1, "Error code: -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Console console = consoleInATransfer();
    try {
      showFatalError(console, c.code);
      ADD_FAILURE() << "showFatalError returned";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.exitStatus, 1);
    }
    ExpectedScreen expected;
    // Row 3 lies above the top of the window that was active, row 4, so the message is not
    // confined to that window.
    expected.text(5, 3, "An error has occured.")
        .text(5, 4, "One of several things is wrong:")
        .text(5, 5, "   FILES=20 is not in CONFIG.SYS,")
        .text(5, 6, "   your disk is full, or,")
        .text(5, 7, "   you are trying to translate too many files.")
        .text(5, 8, c.codeLine)
        .text(5, 9, "STOP - Program terminated.");
    test::expectScreen(console, expected);
    EXPECT_FALSE(console.cursorHidden);
  }
}

TEST(ShowFatalErrorNoCode, ClearsOnlyTheActiveWindowAndEndsWithStatusOne) {
  Console console = consoleInATransfer();
  try {
    showFatalErrorNoCode(console);
    ADD_FAILURE() << "showFatalErrorNoCode returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exitStatus, 1);
  }
  ExpectedScreen expected;
  for (auto& row : expected.rows) row.assign(screenColumns, '#');
  // The window spans columns 4 to 76, which is 73 cells, and rows 4 to 21. The '#' around it must
  // survive.
  for (int row = 4; row <= 21; ++row) expected.text(4, row, std::string(73, ' '));
  // Positions are those of the screen: column 4 is the window's first, and the leading blanks
  // belong to the message.
  expected.text(4, 4, "   An error has occured.")
      .text(4, 5, "   One of several things is wrong:")
      .text(4, 6, "      FILES=20 is not in CONFIG.SYS,")
      .text(4, 7, "      your disk is full, or,")
      .text(4, 8, "      you are trying to translate too many files.")
      .text(4, 9, "   STOP - Program terminated.");
  test::expectScreen(console, expected);
  // Neither the window nor the cursor is touched.
  EXPECT_EQ(console.windowLeft, 4);
  EXPECT_EQ(console.windowTop, 4);
  EXPECT_EQ(console.windowRight, 76);
  EXPECT_EQ(console.windowBottom, 21);
  EXPECT_TRUE(console.cursorHidden);
}

}  // namespace
}  // namespace tramo
