// The pure parts of the terminal backend: key decoding, the glyph table, the
// final screen text, and the refresh throttle.
#define NCURSES_NOMACROS
#include "platform/terminal.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"

namespace tramo {
namespace {

// Checks four parts of the terminal backend without opening a terminal. dosKeysFor turns one
// curses input value into DOS codes, cp437Glyph and cp437Byte convert between code page 437 bytes
// and Unicode, screenText renders a Console's cells as lines of text, and RefreshThrottle says
// when a refresh is due. The glyph test sets the character locale for the whole process, while the
// throttle test runs on the real clock for about 400 ms.
struct KeyCase {
  const char* label;
  // Needed because the two kinds of value overlap: KEY_DOWN is 258, which is also the code point
  // U+0102.
  bool isKeyCode;
  std::uint32_t value;
  // An extended key is 0 and then its scan code. Empty means the input gives no key.
  std::vector<int> expected;
};

TEST(TerminalKeys, DecodesTerminalInputIntoDosCodes) {
  // Curses numbers the modified function keys in blocks of twelve: 13 is Shift-F1, 25 is Ctrl-F1,
  // 37 is Ctrl-Shift-F1, 49 is Alt-F1. So KEY_F(58) is Alt-F10. The glyph rows at the end keep a
  // typed arrow or house from acting as the control byte that shares its picture: byte 27 is drawn
  // as ← but must come only from Esc.
  const KeyCase cases[] = {
      {"letter", false, 'y', {'y'}},
      {"digit", false, '9', {'9'}},
      {"blank", false, ' ', {' '}},
      {"Enter as carriage return", false, '\r', {13}},
      {"Enter as line feed", false, '\n', {13}},
      {"keypad Enter", true, KEY_ENTER, {13}},
      {"Esc", false, 27, {27}},
      {"Backspace as Ctrl-H", false, 8, {8}},
      {"Backspace as DEL", false, 127, {8}},
      {"Backspace key code", true, KEY_BACKSPACE, {8}},
      {"Tab", false, '\t', {9}},
      {"Ctrl-A", false, 1, {1}},
      {"Ctrl-@", false, 0, {0, 3}},
      {"F1", true, KEY_F(1), {0, 59}},
      {"F5", true, KEY_F(5), {0, 63}},
      {"F10", true, KEY_F(10), {0, 68}},
      {"F11", true, KEY_F(11), {0, 133}},
      {"F12", true, KEY_F(12), {0, 134}},
      {"Shift-F1", true, KEY_F(13), {0, 84}},
      {"Shift-F6", true, KEY_F(18), {0, 89}},
      {"Ctrl-F1", true, KEY_F(25), {0, 94}},
      {"Alt-F10", true, KEY_F(58), {0, 113}},
      {"Ctrl-Shift-F1 has no DOS code", true, KEY_F(37), {}},
      {"up", true, KEY_UP, {0, 72}},
      {"down", true, KEY_DOWN, {0, 80}},
      {"left", true, KEY_LEFT, {0, 75}},
      {"right", true, KEY_RIGHT, {0, 77}},
      {"Home", true, KEY_HOME, {0, 71}},
      {"End", true, KEY_END, {0, 79}},
      {"PgUp", true, KEY_PPAGE, {0, 73}},
      {"PgDn", true, KEY_NPAGE, {0, 81}},
      {"Ins", true, KEY_IC, {0, 82}},
      {"Del", true, KEY_DC, {0, 83}},
      {"Shift-Tab", true, KEY_BTAB, {0, 15}},
      {"resize is no key", true, KEY_RESIZE, {}},
      {"mouse is no key", true, KEY_MOUSE, {}},
      {"e acute", false, U'é', {130}},
      {"sharp s", false, U'ß', {225}},
      {"double-line corner", false, U'╔', {201}},
      {"no-break space", false, 0xA0, {255}},
      {"not in code page 437", false, U'€', {}},
      {"C1 control", false, 0x85, {}},
      {"glyph of Esc is not Esc", false, U'←', {}},
      {"glyph of 127 is not Backspace", false, U'⌂', {}},
      {"glyph of 1", false, U'☺', {}},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(dosKeysFor(c.isKeyCode, c.value), c.expected) << c.label;
}

TEST(TerminalGlyphs, EveryByteHasItsOwnOneColumnGlyph) {
  // wcwidth depends on this locale; in the plain C locale the glyphs outside ASCII would have no
  // width.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::set<char32_t> seen;
  // Byte 0 is left out because it shows as a blank, just like byte 32, and would count as a
  // repeat.
  for (int code = 1; code < 256; ++code) {
    char32_t glyph = cp437Glyph(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << code << " repeats a glyph";
    // A glyph two columns wide, or none, would shift the rest of its row.
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyph)), 1) << "byte " << code;
    // 127 is outside this range: its glyph is ⌂.
    if (code >= 32 && code < 127) {
      EXPECT_EQ(glyph, static_cast<char32_t>(code)) << "ASCII byte " << code;
    }
    // The way back is checked for the upper half only, as the glyphs of the control bytes are not
    // typed as keys.
    if (code >= 128) {
      EXPECT_EQ(cp437Byte(glyph), code) << "typing the glyph of byte " << code;
    }
  }
  EXPECT_EQ(cp437Glyph(0), U' ');
  EXPECT_EQ(cp437Glyph(27), U'←');
  EXPECT_EQ(cp437Glyph(127), U'⌂');
  EXPECT_EQ(cp437Glyph(201), U'╔');
  EXPECT_EQ(cp437Glyph(205), U'═');
  EXPECT_EQ(cp437Glyph(186), U'║');
  EXPECT_EQ(cp437Glyph(188), U'╝');
}

TEST(TerminalScreenText, KeepsRowsUpToTheLastTextWithoutTrailingBlanks) {
  Console console;
  EXPECT_EQ(screenText(console), "");

  // The column comes first and both count from 1, whereas cells is indexed from 0, row by row.
  moveCursor(console, 2, 2);
  writeText(console, std::string("\xC9\xCD\xBB"));
  moveCursor(console, 10, 5);
  writeText(console, "TRAMO  ");
  // Code 0 shows as a blank, and a row of blanks and code 0 is empty.
  console.cells[4 * screenColumns + 8] = 0;
  console.cells[5 * screenColumns + 0] = 0;
  moveCursor(console, 3, 7);
  writeText(console, std::string("\x1B\x7F\xE1"));
  // Rows 8 to 23 stay empty and must appear as sixteen bare line ends; row 25, after the last
  // text, is left out.
  moveCursor(console, 1, 24);
  writeText(console, "Finished.");
  EXPECT_EQ(screenText(console),
            "\n"
            " ╔═╗\n"
            "\n"
            "\n"
            "         TRAMO\n"
            "\n"
            "  ←⌂ß\n"
            "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
            "Finished.\n");

  // The last cell, row 25 and column 80. Its 79 leading blanks are kept, since only trailing ones
  // are cut.
  console.cells[24 * screenColumns + 79] = 'x';
  EXPECT_TRUE(screenText(console).ends_with("Finished.\n" + std::string(79, ' ') + "x\n"));
}

TEST(TerminalRefreshThrottle, LooksAtTheTerminalAboutEveryFortyMilliseconds) {
  using Clock = std::chrono::steady_clock;
  RefreshThrottle throttle;
  throttle.restart();
  int refreshes = 0;
  auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(400)) {
    // The clock is read once per thousand calls, so due is asked far more often than it may say
    // yes.
    for (int i = 0; i < 1000; ++i) {
      if (throttle.due()) {
        ++refreshes;
        throttle.restart();
      }
    }
  }
  // Not on every call, and not never: about ten times in 400 ms, fewer when
  // the machine is busy.
  EXPECT_GE(refreshes, 1);
  // 400 / 40 gives ten refreshes; one more is allowed because the last batch can run past the 400
  // ms.
  EXPECT_LE(refreshes, 11);
}

}  // namespace
}  // namespace tramo
