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

// Names as the listing writes one row of them: each right-aligned in 15 columns.
std::string nameRow(const std::vector<std::string>& names) {
  std::string row;
  for (const auto& name : names) row += std::string(15 - name.size(), ' ') + name;
  return row;
}

// The listing as it waits for a key: its frame, the names four to a row from
// the window's top (screen column 4, row 4) and the prompt below them.
ExpectedScreen listingScreen(const std::vector<std::string>& names) {
  ExpectedScreen screen;
  screen.frame(2, 2, 78, 23);
  int row = 4;
  for (std::size_t first = 0; first < names.size(); first += 4, ++row)
    screen.text(4, row,
                nameRow({names.begin() + static_cast<long>(first),
                         names.begin() + static_cast<long>(std::min(first + 4, names.size()))}));
  if (names.size() % 4 == 0) ++row;  // a full last row is followed by an empty one
  if (names.empty()) row = 5;
  screen.text(4, row, "Press any key to continue...");
  return screen;
}

struct ListingTest : ::testing::Test {
  TempDir root;
  Dos dos = makeDos(root.str());

  void makeFile(const std::string& hostPath) {
    std::filesystem::create_directories((root / hostPath).parent_path());
    test::writeFile(root / hostPath, {0x4B});
  }
};

TEST_F(ListingTest, ListsFourNamesToARowInFieldsOfFifteen) {
  for (std::size_t count : {0, 1, 4, 5, 9}) {
    SCOPED_TRACE(count);
    TempDir directory;
    Dos fresh = makeDos(directory.str());
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= count; ++i) {
      names.push_back("FILE" + std::to_string(i) + ".VTB");
      test::writeFile(directory / names.back(), {0x4B});
    }
    ScriptedConsole screen;
    screen.console.cells.fill('#');  // the menu left by the listing's first clear
    screen.add("*\nk");
    listDirectory(screen.console, fresh);
    test::expectScreen(screen.console, listingScreen(names));
  }
}

TEST_F(ListingTest, CompletesAStringWithoutAPeriodAndCutsItToNine) {
  for (const char* name : {"MYFILE.VTB", "MYFILE.VT", "ABCDE.VTB", "ABCDE.DAT", "NOTE.TXT", "DATA1.VTB",
                           "SUB/INNER.VTB", "SUB/NOTES.TXT", ".HIDDEN.VTB"})
    makeFile(name);
  std::filesystem::create_directory(root / "FOLDER.VTB");
  struct Case {
    const char* typed;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"*", {"ABCDE.VTB", "DATA1.VTB", "MYFILE.VTB"}},  // no directory, no hidden file
      {"ABCDE", {"ABCDE.VTB"}},                         // ABCDE.VTB
      {"MYFILE", {"MYFILE.VT"}},                        // MYFILE.VT: the cut leaves VT
      {"MYFILE.VTB", {"MYFILE.VT"}},                    // typed past the ninth character
      {"", {"ABCDE.VTB", "DATA1.VTB", "MYFILE.VTB"}},   // .VTB: any base name
      {"ABCDE.*", {"ABCDE.DAT", "ABCDE.VTB"}},
      {"*.*", {"ABCDE.DAT", "ABCDE.VTB", "DATA1.VTB", "MYFILE.VT", "MYFILE.VTB", "NOTE.TXT"}},
      {"SUB\\*", {"INNER.VTB"}},  // SUB\*.VTB, names shown without the directory
      {"C:SUB\\*.*", {"INNER.VTB", "NOTES.TXT"}},
      {"NOSUCH\\*", {}},
      {"Q:*.*", {}},  // Q names no drive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptedConsole screen;
    screen.add(std::string(c.typed) + "\nk");
    listDirectory(screen.console, dos);
    test::expectScreen(screen.console, listingScreen(c.listed));
  }
}

TEST_F(ListingTest, ALongListingScrollsInsideTheFrame) {
  std::vector<std::string> names;
  for (int i = 0; i < 80; ++i) {
    names.push_back("N" + std::to_string(10 + i) + ".VTB");
    makeFile(names.back());
  }
  ScriptedConsole screen;
  screen.add("N*\nk");
  listDirectory(screen.console, dos);
  // Twenty rows of names, an empty row and the prompt make 22 rows; the
  // window has 18, so the first four rows of names have left it.
  ExpectedScreen expected;
  expected.frame(2, 2, 78, 23);
  for (int row = 0; row < 16; ++row)
    expected.text(4, 4 + row, nameRow({names.begin() + 16 + 4 * row, names.begin() + 20 + 4 * row}));
  expected.text(4, 21, "Press any key to continue...");
  test::expectScreen(screen.console, expected);
}

TEST_F(ListingTest, LeavesTheKeyThatEndsItWaitingAndTheWholeScreenActive) {
  makeFile("ONE.VTB");
  ScriptedConsole screen;
  screen.add("\n5");
  listDirectory(screen.console, dos);
  EXPECT_TRUE(keyWaiting(screen.console));
  EXPECT_EQ(readKey(screen.console), '5');
  EXPECT_EQ(screen.console.windowLeft, 1);
  EXPECT_EQ(screen.console.windowTop, 1);
  EXPECT_EQ(screen.console.windowRight, 80);
  EXPECT_EQ(screen.console.windowBottom, 25);
}

TEST_F(ListingTest, TheMenuTakesTheKeyThatEndsTheListingAsItsChoice) {
  struct Case {
    char key;
    bool menuEnds;
    int column, row;  // where a text shows what the key led to
    std::string text;
  };
  const std::vector<Case> cases = {
      {'5', false, 4, 4, "MAC <---> PC File Translation Program Operation Notes"},
      {'3', false, 4, 4, "Enter search string: "},
      {'9', true, 1, 24, "Finished."},
      {'x', false, 10, 17, "Enter choice: "},  // no choice: discarded, the menu waits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ScriptedConsole screen;
    screen.add(std::string("3*\n") + c.key);
    if (c.menuEnds)
      runMainMenu(screen.console, dos);
    else
      EXPECT_THROW(runMainMenu(screen.console, dos), ScriptExhausted);
    EXPECT_EQ(screenLine(screen.console, c.row).substr(static_cast<std::size_t>(c.column - 1), c.text.size()), c.text)
        << screen.dump();
  }
}

}  // namespace
}  // namespace tramo
