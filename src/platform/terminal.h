// The real terminal behind the console (ncursesw): the screen model drawn as
// code page 437 glyphs, the terminal's keys decoded into DOS key codes, and
// the program run with the terminal set up and restored on every way out.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"

namespace tramo {

// The DOS key codes for one input as ncurses reports it: a key code of its
// own (get_wch returned KEY_CODE_YES; `isKeyCode`) or a character. Plain keys
// give their character; extended keys give 0 followed by their scan code;
// inputs with no DOS key give nothing.
std::vector<int> dosKeysFor(bool isKeyCode, std::uint32_t value);

// The screen model as plain UTF-8 text: the rows up to the last one that is
// not blank, each without its trailing blanks and ended by '\n'.
std::string screenText(const Console& console);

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
};

// Runs `program` with `console` shown on the terminal and its keys read
// from it. The terminal is restored however the program ends; then the
// final screen is printed on standard output, so it stays in view after the
// program. Returns 0 when `program` returns and the status of a ProgramEnd
// it throws (a signal ends it with 128 + the signal's number). Any other
// exception is passed on after the terminal has been restored.
int runOnTerminal(Console& console, const std::function<void()>& program);

}  // namespace tramo
