// The real terminal behind the console (ncursesw): the screen model drawn as
// code page 437 glyphs in the user's locale, the terminal's bytes decoded
// into DOS key codes, and the program run with the terminal set up and
// restored on every way out.
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/terminal/console.h"
#include "platform/terminal/key_decoder.h"

namespace tramo {

// What each code page 437 byte is printed as in the final screen text.
using PrintedGlyphs = std::array<std::string, 256>;

// The bytes as UTF-8 glyphs.
const PrintedGlyphs& utf8Glyphs();
// The bytes in the current locale (LC_CTYPE): the glyph where the locale has
// it, else the nearest ASCII character.
PrintedGlyphs localeGlyphs();

// The screen model as text: the rows up to the last one that is not blank,
// each without its trailing blanks and ended by '\n'.
std::string screenText(const Console& console, const PrintedGlyphs& glyphs = utf8Glyphs());

// The key sequences of the terminal type set up with setupterm or newterm
// (the current terminfo entry) that begin with Esc, with their DOS codes:
// every key the database names, a key DOS lacks as otherKeyScanCode.
std::vector<KeySequence> terminfoKeySequences();

// True inside tmux or GNU screen, where a terminal size request means nothing.
[[nodiscard]] bool insideMultiplexer();

// Decides when a busy program's terminal is brought up to date: at most once
// per `interval`. The console asks only on every `stride`-th key check (its
// quiet polls), so the clock is read rarely.
struct RefreshThrottle {
  static constexpr int stride = 128;
  static constexpr long intervalNanoseconds = 40'000'000;

  timespec last = {};

  bool due();
  // Restarts the interval; called after every refresh.
  void restart();
  // The same at a given reading of the monotonic clock (a test's own clock).
  [[nodiscard]] bool dueAt(const timespec& now) const;
  void restartAt(const timespec& now) { last = now; }
};

// Runs `program` with `console` shown on the terminal and its keys read
// from it. The terminal is restored however the program ends; then the
// final screen is printed on standard output, so it stays in view after the
// program. Returns 0 when `program` returns and the status of a ProgramEnd
// it throws (a signal ends it with 128 + the signal's number; a terminal
// that is gone, like a hangup, with 129). Throws std::runtime_error, before
// taking the terminal over, when the program cannot run on it; any other
// exception is passed on after the terminal has been restored.
[[nodiscard]] int runOnTerminal(Console& console, const std::function<void()>& program);

}  // namespace tramo
