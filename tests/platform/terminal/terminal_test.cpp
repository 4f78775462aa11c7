// The pure parts of the terminal backend: the terminal database's keys, the
// glyph tables, the final screen text, and the refresh throttle.
#define NCURSES_NOMACROS
#include "platform/terminal/terminal.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/terminal/console.h"
#include "platform/terminal/key_decoder.h"

namespace tramo {
namespace {

// The terminal database's own sequences, per type where they differ from the
// standard forms, decoded as the running program decodes them.
struct TypeCase {
  const char* type;
  const char* label;
  std::string bytes;
  std::vector<int> expected;
};

TEST(TerminalKeys, DecodesTheSequencesOfEachTerminalType) {
  const TypeCase cases[] = {
      {"linux", "F1", "\x1b[[A", {0, 59}},
      {"linux", "F5", "\x1b[[E", {0, 63}},
      {"linux", "kf13 is Shift+F1", "\x1b[25~", {0, 84}},
      {"linux", "Home", "\x1b[1~", {0, 71}},
      {"screen", "F1", "\x1bOP", {0, 59}},
      {"screen", "Home", "\x1b[1~", {0, 71}},
      {"screen", "End", "\x1b[4~", {0, 79}},
      {"screen", "Ctrl+Left", "\x1b[1;5D", {0, 115}},
      {"screen", "Shift+F1", "\x1b[1;2P", {0, 84}},
      {"screen", "Alt+PgDn", "\x1b[6;3~", {0, 161}},
      {"tmux-256color", "Ctrl+Right", "\x1b[1;5C", {0, 116}},
      {"tmux-256color", "Shift+Del", "\x1b[3;2~", {0, 83}},
      {"xterm", "Home", "\x1bOH", {0, 71}},
      {"xterm", "End", "\x1bOF", {0, 79}},
      {"xterm", "keypad Enter", "\x1bOM", {13}},
      {"xterm", "F13 is Shift+F1", "\x1b[1;2P", {0, 84}},
      {"xterm", "F25 is Ctrl+F1", "\x1b[1;5P", {0, 94}},
      {"xterm", "Ctrl+Shift+F1", "\x1b[1;6P", {0, 94}},
      {"xterm", "Alt+F1", "\x1b[1;3P", {0, 104}},
      {"xterm", "the 25~ of other types", "\x1b[25~", {0, otherKeyScanCode}},
      {"rxvt", "Shift+Del", "\x1b[3$", {0, 83}},
      {"rxvt", "Shift+Home", "\x1b[7$", {0, 71}},
      {"rxvt", "Ctrl+Left", "\x1bOd", {0, 115}},
      {"rxvt", "Home", "\x1b[7~", {0, 71}},
      {"vt220", "F1", "\x1bOP", {0, 59}},
  };
  FILE* nowhere = std::fopen("/dev/null", "r+");
  ASSERT_NE(nowhere, nullptr);
  for (const TypeCase& c : cases) {
    SCREEN* screen = newterm(c.type, nowhere, nowhere);
    ASSERT_NE(screen, nullptr) << c.type;
    KeyDecoder decoder;
    decoder.known = terminfoKeySequences();
    EXPECT_FALSE(decoder.known.empty()) << c.type;
    DecodedKeys decoded = decodeKeys(decoder, c.bytes, false);
    EXPECT_EQ(decoded.codes, c.expected) << c.type << ": " << c.label;
    EXPECT_EQ(decoded.consumed, c.bytes.size()) << c.type << ": " << c.label;
    delscreen(screen);
  }
  std::fclose(nowhere);
}

TEST(TerminalKeys, EveryKeyOfTheDatabaseGivesAnExtendedCode) {
  FILE* nowhere = std::fopen("/dev/null", "r+");
  ASSERT_NE(nowhere, nullptr);
  for (const char* type : {"xterm-256color", "screen", "linux", "rxvt", "tmux-256color"}) {
    SCREEN* screen = newterm(type, nowhere, nowhere);
    ASSERT_NE(screen, nullptr) << type;
    for (const KeySequence& key : terminfoKeySequences()) {
      ASSERT_FALSE(key.codes.empty()) << type;
      if (key.codes.size() == 2) {
        EXPECT_EQ(key.codes[0], 0) << type;
        EXPECT_NE(key.codes[1], 0) << type;
      } else {
        EXPECT_EQ(key.codes, std::vector<int>{13}) << type << ": only keypad Enter is a plain key";
      }
    }
    delscreen(screen);
  }
  std::fclose(nowhere);
}

TEST(TerminalGlyphs, EveryByteHasItsOwnOneColumnGlyph) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::set<char32_t> seen;
  for (int code = 1; code < 256; ++code) {
    char32_t glyph = cp437Glyph(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << code << " repeats a glyph";
    // A glyph two columns wide, or none, would shift the rest of its row.
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyph)), 1) << "byte " << code;
    if (code >= 32 && code < 127) {
      EXPECT_EQ(glyph, static_cast<char32_t>(code)) << "ASCII byte " << code;
    }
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

  moveCursor(console, 2, 2);
  writeText(console, std::string("\xC9\xCD\xBB"));
  moveCursor(console, 10, 5);
  writeText(console, "TRAMO  ");
  // Code 0 shows as a blank, and a row of blanks and code 0 is empty.
  console.cells[4 * screenColumns + 8] = 0;
  console.cells[5 * screenColumns + 0] = 0;
  moveCursor(console, 3, 7);
  writeText(console, std::string("\x1B\x7F\xE1"));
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

  console.cells[24 * screenColumns + 79] = 'x';
  EXPECT_TRUE(screenText(console).ends_with("Finished.\n" + std::string(79, ' ') + "x\n"));
}

TEST(TerminalScreenText, LocaleWithoutTheGlyphsGetsTheNearestAscii) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  PrintedGlyphs ascii = localeGlyphs();
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  Console console;
  moveCursor(console, 2, 2);
  writeText(console, std::string("\xC9\xCD\xCD\xBB \xDA\xC4\xC2\xBF"));
  moveCursor(console, 2, 3);
  writeText(console, std::string("\xBA\x82t\x82 \xE1\xB0\xDB\x01 \xC8\xBC"));
  std::string text = screenText(console, ascii);
  EXPECT_EQ(text, "\n +==+ +-++\n |ete B##o ++\n");
  for (unsigned char byte : text) EXPECT_LT(byte, 0x80);
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(ascii[static_cast<std::size_t>(code)].size(), 1u) << "byte " << code;
    EXPECT_GE(ascii[static_cast<std::size_t>(code)][0], ' ') << "byte " << code;
  }
}

// On a scripted clock, a busy program that asks every millisecond for
// 400 ms: a refresh exactly every 40 ms, ten in all, none before the first
// interval is over; and across a second boundary as within one.
TEST(TerminalRefreshThrottle, RefreshesExactlyEveryFortyMillisecondsOnAScriptedClock) {
  for (const long startSecond : {0L, 7L}) {
    SCOPED_TRACE(startSecond);
    const long startNanoseconds = 990'000'000;  // the seconds roll over 10 ms in
    auto at = [&](long milliseconds) {
      const long total = startNanoseconds + milliseconds * 1'000'000;
      return timespec{startSecond + total / 1'000'000'000, total % 1'000'000'000};
    };
    RefreshThrottle throttle;
    throttle.restartAt(at(0));
    std::vector<long> refreshedAt;
    for (long ms = 1; ms <= 400; ++ms) {
      if (throttle.dueAt(at(ms))) {
        refreshedAt.push_back(ms);
        throttle.restartAt(at(ms));
      }
    }
    EXPECT_EQ(refreshedAt, (std::vector<long>{40, 80, 120, 160, 200, 240, 280, 320, 360, 400}));
  }
}

// On the real clock the same, give or take what a busy machine costs: not on
// every call, and never more often than every 40 ms.
TEST(TerminalRefreshThrottle, LooksAtTheTerminalNoMoreThanEveryFortyMilliseconds) {
  using Clock = std::chrono::steady_clock;
  RefreshThrottle throttle;
  throttle.restart();
  int refreshes = 0;
  auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(400)) {
    for (int i = 0; i < 1000; ++i) {
      if (throttle.due()) {
        ++refreshes;
        throttle.restart();
      }
    }
  }
  EXPECT_GE(refreshes, 1);
  EXPECT_LE(refreshes, 11);
}

}  // namespace
}  // namespace tramo
