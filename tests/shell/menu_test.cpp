#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "shell/shell.h"
#include "support/expected_screen.h"
#include "support/scripted_console.h"
#include "support/temp_dir.h"

namespace tramo {
namespace {

using test::ExpectedScreen;
using test::ScriptedConsole;
using test::ScriptExhausted;
using test::ScriptKey;
using test::TempDir;

// The menu as it waits for a choice, with the directory as it is shown.
ExpectedScreen menuScreen(const std::string& shownDirectory) {
  ExpectedScreen screen;
  screen.frame(2, 2, 78, 23)
      .text(10, 5, "TRAMO V. 3.02")
      .text(10, 6, "TRANSFER PROGRAM: VORTAB MAC FILES <---> VORTAB PC FILES")
      .text(10, 8, "Current subdirectory: " + shownDirectory)
      .text(10, 10, "MAC file(s) to PC  file(s)...1")
      .text(10, 11, "PC  file(s) to MAC file(s)...2")
      .text(10, 12, "List directory...............3")
      .text(10, 13, "Change directory.............4")
      .text(10, 14, "Read operation notes.........5")
      .text(10, 15, "Quit.........................9")
      .text(10, 17, "Enter choice: ");
  return screen;
}

// Screen position of the cursor right after "Enter choice: ".
constexpr int promptEndColumn = 24;
constexpr int promptRow = 17;

struct MenuTest : ::testing::Test {
  TempDir root;
  Dos dos = makeDos(root.str());
  ScriptedConsole screen;
  Console& console = screen.console;

  // Runs the menu until it waits for a key the script does not have; the
  // screen then shows what the user sees while the menu waits.
  void runUntilWaiting() { EXPECT_THROW(runMainMenu(console, dos), ScriptExhausted) << screen.dump(); }
};

TEST_F(MenuTest, WaitsOnTheMenuScreenWithTheCursorShownAfterThePrompt) {
  console.cells.fill('#');  // what an earlier screen left
  setCursorHidden(console, true);
  runUntilWaiting();
  test::expectScreen(console, menuScreen("C:\\"));
  EXPECT_EQ(console.cursorX, promptEndColumn);
  EXPECT_EQ(console.cursorY, promptRow);
  EXPECT_FALSE(console.cursorHidden);
}

TEST_F(MenuTest, KeysThatAreNoChoiceAreDiscardedWithoutEcho) {
  struct Case {
    const char* label;
    std::vector<ScriptKey> keys;
  };
  const std::vector<Case> cases = {
      {"letters", test::keys("aQx")},
      {"digits that are no choice", test::keys("0678")},
      {"Esc", {test::key(keyEsc)}},
      {"Enter", {test::key(keyEnter)}},
      {"Backspace and blank", test::keys("\b ")},
      {"extended key F1", test::extendedKey(0x3B)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedConsole fresh;
    fresh.add(c.keys);
    EXPECT_THROW(runMainMenu(fresh.console, dos), ScriptExhausted);
    EXPECT_TRUE(fresh.input.exhausted());
    test::expectScreen(fresh.console, menuScreen("C:\\"));
    EXPECT_EQ(fresh.console.cursorX, promptEndColumn);
    EXPECT_EQ(fresh.console.cursorY, promptRow);
  }
}

TEST_F(MenuTest, NineIsEchoedAndFinishedStandsBelowTheFrame) {
  screen.add("x9");
  runMainMenu(console, dos);
  ExpectedScreen expected = menuScreen("C:\\");
  expected.text(24, 17, "9").text(1, 24, "Finished.");
  test::expectScreen(console, expected);
  // Left at the start of row 25, with the whole screen active.
  EXPECT_EQ(console.cursorX, 1);
  EXPECT_EQ(console.cursorY, 25);
  EXPECT_EQ(console.windowLeft, 1);
  EXPECT_EQ(console.windowTop, 1);
  EXPECT_EQ(console.windowRight, 80);
  EXPECT_EQ(console.windowBottom, 25);
  EXPECT_TRUE(screen.input.exhausted());
}

TEST_F(MenuTest, ShowsTheFirstTwentyCharactersOfTheCurrentDirectory) {
  struct Case {
    const char* directory;  // made under C:\ and changed to; empty for the root
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"", "C:\\"},
      {"DATA", "C:\\DATA"},
      {"PROJECTS\\SURVEY\\X", "C:\\PROJECTS\\SURVEY\\X"},  // exactly 20
      {"PROJECTS\\SURVEY\\DATA", "C:\\PROJECTS\\SURVEY\\D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    std::string dosPath = std::string("\\") + c.directory;
    std::string hostPath = c.directory;
    for (char& ch : hostPath)
      if (ch == '\\') ch = '/';
    std::filesystem::create_directories(root.path / hostPath);
    Dos fresh = makeDos(root.str());
    ASSERT_EQ(changeDirectory(fresh, dosPath), 0);
    ScriptedConsole shown;
    EXPECT_THROW(runMainMenu(shown.console, fresh), ScriptExhausted);
    test::expectScreen(shown.console, menuScreen(c.shown));
  }
}

TEST_F(MenuTest, TheNextMenuShowsTheDirectoryChosenWithFour) {
  std::filesystem::create_directories(root / "SURVEY");
  screen.add("4");
  screen.add("SURVEY\n");
  runUntilWaiting();
  test::expectScreen(console, menuScreen("C:\\SURVEY"));
}

// Every action leaves its own frame, window and texts behind; the menu that
// follows must be drawn on a screen cleared from edge to edge.
TEST_F(MenuTest, AfterEveryActionTheMenuIsRedrawnOnAClearedScreen) {
  struct Case {
    const char* label;
    std::vector<ScriptKey> keys;
  };
  const std::vector<Case> cases = {
      // The listing and a failed change leave their key to the menu, which
      // discards the x.
      {"listing", test::keys("3\nx")},
      {"failed change of directory", test::keys("4NOSUCH\nx")},
      {"empty change of directory", test::keys("4\n")},
      // The notes frame reaches row 24, below the menu's frame.
      {"operation notes", test::keys("5x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedConsole fresh;
    fresh.add(c.keys);
    EXPECT_THROW(runMainMenu(fresh.console, dos), ScriptExhausted);
    EXPECT_TRUE(fresh.input.exhausted());
    test::expectScreen(fresh.console, menuScreen("C:\\"));
    EXPECT_FALSE(fresh.console.cursorHidden);
  }
}

TEST(DrawFrame, DrawsTheOutlineOnlyRelativeToTheWindow) {
  struct Case {
    const char* label;
    int window[4];
    int frame[4];
    int screenFrame[4];
  };
  const std::vector<Case> cases = {
      {"menu frame", {1, 1, 80, 25}, {2, 2, 78, 23}, {2, 2, 78, 23}},
      {"inside a window", {4, 4, 76, 21}, {1, 1, 10, 5}, {4, 4, 13, 8}},
      {"corners only", {1, 1, 80, 25}, {5, 6, 6, 7}, {5, 6, 6, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Console console;
    setWindow(console, c.window[0], c.window[1], c.window[2], c.window[3]);
    drawFrame(console, c.frame[0], c.frame[1], c.frame[2], c.frame[3]);
    ExpectedScreen expected;
    expected.frame(c.screenFrame[0], c.screenFrame[1], c.screenFrame[2], c.screenFrame[3]);
    test::expectScreen(console, expected);
    // The cursor stops in the cell after the bottom-right corner.
    EXPECT_EQ(console.cursorX, c.screenFrame[2] + 1);
    EXPECT_EQ(console.cursorY, c.screenFrame[3]);
  }
}

TEST(DrawFrame, TheMenuFrameHasItsGlyphsInPlace) {
  Console console;
  drawFrame(console, 2, 2, 78, 23);
  EXPECT_EQ(cellAt(console, 2, 2), 0xC9);
  EXPECT_EQ(cellAt(console, 78, 2), 0xBB);
  EXPECT_EQ(cellAt(console, 2, 23), 0xC8);
  EXPECT_EQ(cellAt(console, 78, 23), 0xBC);
  for (int row : {2, 23}) {
    EXPECT_EQ(screenLine(console, row).substr(2, 75), std::string(75, '\xCD')) << "row " << row;
  }
  for (int row = 3; row <= 22; ++row) {
    EXPECT_EQ(cellAt(console, 2, row), 0xBA) << "row " << row;
    EXPECT_EQ(cellAt(console, 78, row), 0xBA) << "row " << row;
    EXPECT_EQ(screenLine(console, row).substr(2, 75), std::string(75, ' ')) << "row " << row;
  }
}

TEST(WriteTextLine, WritesAtMostEightyCharactersAndEndsTheLine) {
  struct Case {
    const char* label;
    std::string text;
    int window[4];
    std::vector<std::string> rows;  // from the window's top row, at its left column
    int cursorColumn, cursorRow;    // relative to the window
  };
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>('A' + i % 26));
  const std::vector<Case> cases = {
      {"short", "abc", {1, 1, 80, 25}, {"abc"}, 1, 2},
      // 80 characters fill the row: the wrap and the line end are two steps.
      {"100 on the full screen", hundred, {1, 1, 80, 25}, {hundred.substr(0, 80)}, 1, 3},
      // The cut is 80, not the window's width: 67 columns wrap the rest.
      {"100 in the menu window", hundred, {10, 5, 76, 21}, {hundred.substr(0, 67), hundred.substr(67, 13)}, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Console console;
    setWindow(console, c.window[0], c.window[1], c.window[2], c.window[3]);
    writeTextLine(console, c.text);
    ExpectedScreen expected;
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      expected.text(c.window[0], c.window[1] + static_cast<int>(i), c.rows[i]);
    test::expectScreen(console, expected);
    EXPECT_EQ(cursorColumn(console), c.cursorColumn);
    EXPECT_EQ(cursorRow(console), c.cursorRow);
  }
}

}  // namespace
}  // namespace tramo
