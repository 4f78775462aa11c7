/*
 * Checks the change-directory dialogue, first called directly and then through the main menu. Each
 * case builds a fresh Dos on the fixture's directory tree, because the dialogue changes the
 * current directory held there, and scripts its keys before the call. The direct test compares the
 * resulting directory, the whole screen and the keys left over; the menu test looks at what the
 * key after a failure led to.
 */
#include <gtest/gtest.h>

#include <filesystem>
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
using test::TempDir;

struct ChangeDirectoryTest : ::testing::Test {
  TempDir root;

  // README.TXT gives the cases a name that exists but is no directory.
  ChangeDirectoryTest() {
    std::filesystem::create_directories(root / "DATA/1996/NORTH/SEA");
    test::writeFile(root / "DATA/README.TXT", {1});
  }
};

TEST_F(ChangeDirectoryTest, ChangesToTheTypedDirectoryOrSaysItCannot) {
  struct Case {
    const char* label;
    const char* start;  // changed to before the dialogue
    std::string typed;
    const char* current;  // the current directory afterwards
    bool fails;
  };
  const std::vector<Case> cases = {
      {"from the root", "", "DATA", "C:\\DATA", false},
      {"absolute", "\\DATA", "\\DATA\\1996", "C:\\DATA\\1996", false},
      {"relative", "\\DATA", "1996", "C:\\DATA\\1996", false},
      {"parent", "\\DATA\\1996", "..", "C:\\DATA", false},
      {"empty", "\\DATA", "", "C:\\DATA", false},
      {"no such directory", "\\DATA", "NOSUCH", "C:\\DATA", true},
      {"a file", "\\DATA", "README.TXT", "C:\\DATA", true},
      {"a drive alone", "\\DATA", "Z:", "Z:\\", false},
      {"a letter that names no drive", "\\DATA", "Q:", "C:\\DATA", false},
      {"a drive and a directory", "Z:", "C:\\DATA\\1996", "C:\\DATA\\1996", false},
      // The drive is made current before its directory fails.
      {"a drive with a missing directory", "\\DATA", "Z:\\NOSUCH~9.TRM", "Z:\\", true},
      // Characters past the twentieth are dropped before the change.
      {"cut to twenty", "", "\\DATA\\1996\\NORTH\\SEAX", "C:\\DATA\\1996\\NORTH\\SEA", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Dos dos = makeDos(root.str());
    // A wrong start would make the later checks misleading, so a failure here ends the test.
    ASSERT_EQ(changeDirectory(dos, c.start), 0);
    ScriptedConsole screen;
    // Filler left in any cell would show in the comparison, which proves that the dialogue clears
    // the screen.
    screen.console.cells.fill('#');
    screen.add(c.typed + "\n");
    if (c.fails) screen.add("k");
    changeCurrentDirectory(screen.console, dos);
    EXPECT_EQ(currentDirectory(dos), c.current);

    ExpectedScreen expected;
    // The answer is expected as typed, not as used: the cut case shows all 21 characters though
    // the change uses 20.
    expected.frame(10, 5, 79, 13).text(12, 7, "Change to what directory: " + c.typed);
    if (c.fails) expected.text(12, 8, "Unable to change directory.").text(12, 9, "Press any key to continue...");
    test::expectScreen(screen.console, expected);
    // A failure waits for a key and leaves it for the menu; a success
    // returns at once, with the script used up.
    if (c.fails) {
      EXPECT_TRUE(keyWaiting(screen.console));
      EXPECT_EQ(readKey(screen.console), 'k');
    }
    // After a failure this holds only because readKey has just taken the k.
    EXPECT_TRUE(screen.input.exhausted());
  }
}

TEST_F(ChangeDirectoryTest, TheMenuTakesTheKeyThatEndsTheFailureAsItsChoice) {
  struct Case {
    char key;
    bool menuEnds;
    int column, row;  // where a text shows what the key led to
    std::string text;
  };
  const std::vector<Case> cases = {
      {'3', false, 4, 4, "Enter search string: "},
      {'9', true, 1, 24, "Finished."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Dos dos = makeDos(root.str());
    ScriptedConsole screen;
    screen.add(std::string("4NOSUCH\n") + c.key);
    // Choice 9 makes the menu return; after 3 the script runs dry at the search prompt, and the
    // exception ends the call.
    if (c.menuEnds)
      runMainMenu(screen.console, dos);
    else
      EXPECT_THROW(runMainMenu(screen.console, dos), ScriptExhausted);
    // Columns count from 1 and string positions from 0, hence the minus 1.
    EXPECT_EQ(screenLine(screen.console, c.row).substr(static_cast<std::size_t>(c.column - 1), c.text.size()), c.text)
        << screen.dump();
  }
}

}  // namespace
}  // namespace tramo
