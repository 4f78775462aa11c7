#include "platform/terminal/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/scripted_console.h"

namespace tramo {
namespace {

using test::ScriptedConsole;
using test::ScriptKey;

// Every row is filled with a letter of its own (A on row 1), so that a cell
// written, cleared or moved to another row by mistake shows.
char rowMark(int row) { return static_cast<char>('A' + row - 1); }
Console markedConsole() {
  Console console;
  for (int row = 1; row <= screenRows; ++row)
    for (int column = 1; column <= screenColumns; ++column)
      console.cells[static_cast<std::size_t>((row - 1) * screenColumns + column - 1)] =
          static_cast<std::uint8_t>(rowMark(row));
  return console;
}

// What writeText put on row 1 of a fresh screen, trailing blanks dropped.
template <typename Write>
std::string written(Write write) {
  Console console;
  write(console);
  std::string row = screenLine(console, 1);
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

TEST(WriteText, PadsOnTheLeftToTheWidth) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"string, wider field", written([](Console& c) { writeText(c, "AB", 5); }), "   AB"},
      {"string, width 0", written([](Console& c) { writeText(c, "AB", 0); }), "AB"},
      {"string, field too small", written([](Console& c) { writeText(c, "ABCDEF", 3); }), "ABCDEF"},
      {"std::string", written([](Console& c) { writeText(c, std::string("XYZ"), 4); }), " XYZ"},
      {"char", written([](Console& c) { writeText(c, 'Q', 3); }), "  Q"},
      {"negative int", written([](Console& c) { writeText(c, -42, 5); }), "  -42"},
      {"int, no width", written([](Console& c) { writeText(c, 500); }), "500"},
      {"long long", written([](Console& c) { writeText(c, 1234567890123LL, 15); }), "  1234567890123"},
      {"true", written([](Console& c) { writeText(c, true, 6); }), "  TRUE"},
      {"false", written([](Console& c) { writeText(c, false); }), "FALSE"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.label;
}

TEST(WriteText, FloatingPointIsFixedAndRoundedHalfAwayFromZero) {
  struct Case {
    double value;
    int width;
    int decimals;
    const char* expected;
  };
  // Halves are taken from values a double holds exactly, so the rule and not
  // the binary approximation decides.
  const std::vector<Case> cases = {
      {2.5, 0, 0, "3"},        {-2.5, 0, 0, "-3"},         {3.5, 0, 0, "4"},  // not to even
      {0.125, 0, 2, "0.13"},   {-0.125, 0, 2, "-0.13"},    {20.0, 5, 0, "   20"},
      {24.999, 5, 0, "   25"}, {1.0 / 3.0, 0, 3, "0.333"}, {5.0, 7, 2, "   5.00"},
      {0.001, 0, 2, "0.00"},   {0.05, 0, 2, "0.05"},       {1234.5, 3, 1, "1234.5"},  // a field too small does not cut
  };
  for (const auto& c : cases) {
    std::string text = written([&](Console& console) { writeText(console, c.value, c.width, c.decimals); });
    EXPECT_EQ(text, c.expected) << c.value << " width " << c.width << " decimals " << c.decimals;
  }
}

TEST(WriteText, WrapsAtTheWindowsRightEdge) {
  Console console = markedConsole();
  setWindow(console, 10, 5, 20, 8);  // 11 columns
  clearWindow(console);
  writeText(console, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(screenLine(console, 5).substr(8, 13), "EABCDEFGHIJKE");
  EXPECT_EQ(screenLine(console, 6).substr(8, 13), "FLMNO       F");
  EXPECT_EQ(cursorColumn(console), 5);
  EXPECT_EQ(cursorRow(console), 2);
}

TEST(WriteText, OnlyTheWindowScrolls) {
  struct Case {
    const char* label;
    void (*write)(Console&);
    std::vector<std::string> windowRows;  // the window's three rows afterwards
  };
  const std::vector<Case> cases = {
      {"line ends on the last row",
       [](Console& c) {
         for (const char* text : {"one", "two", "three", "four"}) {
           writeText(c, text);
           endLine(c);
         }
       },
       {"three     ", "four      ", "          "}},
      {"a wrap on the last row",
       [](Console& c) { writeText(c, "aaaaaaaaaabbbbbbbbbbccccccccccdd"); },
       {"bbbbbbbbbb", "cccccccccc", "dd        "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Console console = markedConsole();
    setWindow(console, 5, 5, 14, 7);  // 10 columns by 3 rows
    clearWindow(console);
    c.write(console);
    for (int row = 1; row <= screenRows; ++row) {
      std::string line = screenLine(console, row);
      if (row >= 5 && row <= 7) {
        EXPECT_EQ(line.substr(4, 10), c.windowRows[static_cast<std::size_t>(row - 5)]) << "row " << row;
        line.replace(4, 10, std::string(10, rowMark(row)));
      }
      EXPECT_EQ(line, std::string(screenColumns, rowMark(row))) << "outside the window, row " << row;
    }
  }
}

TEST(ReadLine, EditsEchoesAndKeepsTheFirstMaxCharacters) {
  struct Case {
    const char* label;
    std::vector<ScriptKey> keys;
    int max;
    std::string result;
    std::string echo;  // what stays on the row after the prompt
  };
  auto extendedThen = [](int scanCode, const std::string& rest) {
    auto keys = test::extendedKey(scanCode);
    auto more = test::keys(rest);
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
  };
  const std::vector<Case> cases = {
      {"plain", test::keys("DATA\n"), 20, "DATA", "DATA"},
      {"Backspace removes the last", test::keys("DATX\bA\n"), 20, "DATA", "DATA"},
      {"Backspace on an empty line", test::keys("\b\bA\n"), 20, "A", "A"},
      {"Esc clears the typed line", test::keys("WRONG\x1bRIGHT\n"), 20, "RIGHT", "RIGHT"},
      // The echo shows every typed character; only the result is cut.
      {"cut to max", test::keys("ABCDEFGHIJK\n"), 9, "ABCDEFGHI", "ABCDEFGHIJK"},
      {"an extended key is no character", extendedThen(0x4B, "Z\n"), 9, "Z", "Z"},
      {"empty", test::keys("\n"), 9, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedConsole screen;
    screen.add(c.keys);
    setWindow(screen.console, 3, 2, 60, 10);
    writeText(screen.console, "> ");
    EXPECT_EQ(readLine(screen.console, c.max), c.result);
    EXPECT_EQ(screenLine(screen.console, 2).substr(0, 4 + c.echo.size() + 1), "  > " + c.echo + " ");
    // The line is ended.
    EXPECT_EQ(cursorColumn(screen.console), 1);
    EXPECT_EQ(cursorRow(screen.console), 2);
    EXPECT_TRUE(screen.input.exhausted());
  }
}

TEST(MoveCursor, APositionOutsideTheWindowIsIgnored) {
  struct Case {
    int column, row;
    bool moves;
  };
  const std::vector<Case> cases = {
      {3, 2, true},  {1, 1, true},  {11, 4, true},  // the window's far corner
      {0, 1, false}, {1, 0, false}, {12, 1, false}, {1, 5, false}, {-1, -1, false},
  };
  for (const auto& c : cases) {
    Console console;
    setWindow(console, 10, 5, 20, 8);  // 11 columns by 4 rows
    moveCursor(console, 2, 3);
    moveCursor(console, c.column, c.row);
    EXPECT_EQ(cursorColumn(console), c.moves ? c.column : 2) << c.column << "," << c.row;
    EXPECT_EQ(cursorRow(console), c.moves ? c.row : 3) << c.column << "," << c.row;
  }
}

TEST(KeyWaiting, TheScanCodeOfAnExtendedKeyWaitsAfterItsZero) {
  ScriptedConsole screen;
  screen.add(test::extendedKey(0x48));
  EXPECT_EQ(readKey(screen.console), 0);
  EXPECT_TRUE(keyWaiting(screen.console));
  EXPECT_TRUE(keyWaiting(screen.console));  // looking consumes nothing
  EXPECT_EQ(readKey(screen.console), 0x48);
  EXPECT_FALSE(keyWaiting(screen.console));
}

// A key typed after k checks arrives at exactly the k-th, however many of
// the checks the console answers without asking the script.
TEST(KeyWaiting, DelayedKeyArrivesAtItsCheckThroughQuietPolls) {
  for (long k : {1L, 2L, 127L, 1000L}) {
    ScriptedConsole screen;
    screen.add(test::key('y', k));
    long checks = 1;
    while (!keyWaiting(screen.console) && checks < 10'000) ++checks;
    EXPECT_EQ(checks, k);
    EXPECT_EQ(readKey(screen.console), 'y');
  }
}

void drawNumber(Console& console, const CaseProgress& progress) {
  moveCursor(console, static_cast<int>(progress.position), 1);
  writeText(console, static_cast<long long>(progress.caseNumber), 5);
}
void drawOther(Console& console, const CaseProgress& progress) {
  moveCursor(console, 1, 2);
  writeText(console, static_cast<long long>(progress.caseNumber));
}

// A backend that grants more quiet checks than the program will ever make
// is still asked once a few tens of milliseconds have passed, so that the
// end signals it looks at are seen by time, not by the number of checks.
TEST(KeyWaiting, QuietChecksEndWhenTheirTimeIsUp) {
  struct GenerousBackend : ConsoleBackend {
    int asked = 0;
    void waitForKeys(Console&) override {}
    void pollKeys(Console& console) override {
      ++asked;
      console.quietPolls = 1L << 40;
    }
  } backend;
  Console console;
  console.backend = &backend;
  EXPECT_FALSE(keyWaiting(console));
  ASSERT_EQ(backend.asked, 1);
  auto start = std::chrono::steady_clock::now();
  long checks = 0;
  while (backend.asked == 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    keyWaiting(console);
    ++checks;
  }
  EXPECT_EQ(backend.asked, 2) << "after " << checks << " checks";
}

// A drawing put off shows its latest values as soon as the screen is used:
// before any other console operation, and before a drawing of another kind.
TEST(DeferredDrawing, TheLatestIsDrawnBeforeTheScreenIsNextUsed) {
  Console console;
  for (int value = 1; value <= 1000; ++value) deferDrawing(console, drawNumber, {value, 3, 0});
  EXPECT_EQ(screenLine(console, 1).substr(0, 10), "          ");  // not drawn yet
  deferDrawing(console, drawOther, {7, 0, 0});
  EXPECT_EQ(screenLine(console, 1).substr(0, 10), "   1000   ");
  writeText(console, "!");  // after the other drawing, at its cursor
  EXPECT_EQ(screenLine(console, 2).substr(0, 3), "7! ");
  EXPECT_EQ(console.deferred.draw, nullptr);
}

}  // namespace
}  // namespace tramo
