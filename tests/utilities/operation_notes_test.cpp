/*
 * Runs the operation notes on a scripted console, first alone and then from the main menu, and
 * compares the resulting screen, cursor, window and key queue. Keys are queued before each call,
 * because the code under test reads them while it runs and a script that runs dry throws
 * ScriptExhausted. The last two tests follow one rule from both sides: the notes take a single key
 * code, so the second code of an extended key stays for the next reader.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "shell/shell.h"
#include "support/expected_screen.h"
#include "support/scripted_console.h"
#include "support/temp_dir.h"
#include "utilities/utilities.h"

namespace tramo {
namespace {

using test::ExpectedScreen;
using test::ScriptedConsole;
using test::ScriptExhausted;
using test::ScriptKey;

TEST(OperationNotes, ShowsTheNotesInTheirFrameWithTheCursorVisible) {
  ScriptedConsole screen;
  // The expected screen holds no '#', so a cell the notes fail to clear shows up as a difference.
  screen.console.cells.fill('#');
  setWindow(screen.console, 4, 4, 76, 21);  // as a transfer leaves it
  setCursorHidden(screen.console, true);
  screen.add("x");

  showOperationNotes(screen.console, 500);

  ExpectedScreen expected;
  expected.frame(2, 2, 78, 24)
      .text(4, 4, "MAC <---> PC File Translation Program Operation Notes")
      .text(4, 6, "All files will be translated into the drive and subdirectory")
      .text(4, 7, "that you specify.")
      .text(4, 9, "This program supports the following types of VORTAB system files:")
      .text(4, 10, "    Single and double precision files")
      .text(4, 11, "    Commented files  (up to    20 comment records)")
      .text(4, 12, "    MAC and IBM files")
      .text(4, 13, "    Any length files (in terms of bytes or records)")
      .text(4, 14, "    Up to 500 files in one transfer")
      .text(4, 16, "If you are translating multiple files have FILES=20 in your")
      .text(4, 17, "CONFIG.SYS file.")
      .text(4, 19, "When porting a file to or from a Macintosh, transfer the file as a")
      .text(4, 20, "BINARY file. Converting it as a text file will cause errors.")
      .text(4, 22, "Press any key to continue...");
  test::expectScreen(screen.console, expected);
  EXPECT_FALSE(screen.console.cursorHidden);
  // The window is back to the full 80 by 25 screen, counted from 1, in place of the 4, 4, 76, 21
  // set above.
  EXPECT_EQ(screen.console.windowLeft, 1);
  EXPECT_EQ(screen.console.windowTop, 1);
  EXPECT_EQ(screen.console.windowRight, 80);
  EXPECT_EQ(screen.console.windowBottom, 25);
}

TEST(OperationNotes, APlainKeyIsConsumedAndAnExtendedKeyLeavesItsScanCode) {
  struct Case {
    const char* label;
    std::vector<ScriptKey> keys;
    // The code the next readKey must return; nullopt when the queue must be empty.
    std::optional<int> leftWaiting;
  };
  const std::vector<Case> cases = {
      {"letter", test::keys("x"), std::nullopt},  {"menu digit", test::keys("3"), std::nullopt},
      {"Esc", {test::key(keyEsc)}, std::nullopt}, {"F1", test::extendedKey(0x3B), 0x3B},
      {"Alt+/", test::extendedKey(0x35), 0x35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedConsole screen;
    screen.add(c.keys);
    showOperationNotes(screen.console, 500);
    // Checked before any read, since readKey would itself take the code. For F1 the notes take the
    // 0 and 0x3B still waits.
    EXPECT_EQ(keyWaiting(screen.console), c.leftWaiting.has_value());
    if (c.leftWaiting) {
      EXPECT_EQ(readKey(screen.console), *c.leftWaiting);
    }
  }
}

TEST(OperationNotes, TheMenuReadsTheScanCodeLeftBehindAsAChoice) {
  test::TempDir root;
  Dos dos = makeDos(root.str());
  struct Case {
    const char* label;
    std::vector<ScriptKey> keys;
    // False when the script runs out with the notes open again, so the menu leaves by
    // ScriptExhausted.
    bool menuEnds;
    int column, row;  // where a text shows what the key led to
    std::string text;
  };
  const std::vector<Case> cases = {
      // A plain 3 ends the notes only; the menu then takes the 9.
      {"plain key", test::keys("539"), true, 1, 24, "Finished."},
      // Alt+/ leaves 0x35, a 5: the notes open again.
      {"extended key",
       {test::key('5'), test::key(0), test::key(0x35)},
       false,
       4,
       4,
       "MAC <---> PC File Translation Program Operation Notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedConsole screen;
    screen.add(c.keys);
    if (c.menuEnds)
      runMainMenu(screen.console, dos);
    else
      EXPECT_THROW(runMainMenu(screen.console, dos), ScriptExhausted);
    // Columns count from 1 and substr from 0, so column 4 starts at offset 3.
    EXPECT_EQ(screenLine(screen.console, c.row).substr(static_cast<std::size_t>(c.column - 1), c.text.size()), c.text)
        << screen.dump();
    // Without this, a scan code left unread would go unnoticed, as the first showing of the notes
    // puts the same text there.
    EXPECT_TRUE(screen.input.exhausted());
  }
}

}  // namespace
}  // namespace tramo
