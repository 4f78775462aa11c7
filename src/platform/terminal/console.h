// The terminal room (src/platform/terminal) owns the console model
// (console.h), the decoding of keys (key_decoder.h), the scripted keys of
// the tests (scripted_keys.h) and the real terminal on ncursesw
// (terminal.h); it stands on the host seam and its code page 437 table.
//
// The text console: an 80x25 screen of code page 437 bytes with one active
// window and a cursor, and a queue of DOS key codes. The screen is a plain
// model; a backend (the real terminal or a test script) supplies keys and
// shows the model.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tramo {

inline constexpr int screenColumns = 80;
inline constexpr int screenRows = 25;

// DOS key codes of the keys the program names.
inline constexpr int keyEnter = 13;
inline constexpr int keyEsc = 27;
inline constexpr int keyBackspace = 8;

struct Console;

// Where keys come from and where the screen is shown. The one seam between
// the screen model and the outside world.
struct ConsoleBackend {
  virtual ~ConsoleBackend() = default;
  // Waits until at least one key code has been appended to console.keys.
  virtual void waitForKeys(Console& console) = 0;
  // Appends the key codes that are available now, without waiting. It may
  // set console.quietPolls: that many following key checks then answer "no
  // key" without asking, which keeps the check after every case cheap.
  virtual void pollKeys(Console& console) = 0;
  // The program is busy and reads no keys: bring the display up to date
  // now and then (and notice the signals that end the program).
  virtual void busy(Console&) {}
};

// Where a transfer's case loop stands, as the progress screen shows it.
struct CaseProgress {
  std::int64_t caseNumber = 0;
  std::int64_t position = 0;  // in the source, before the case is read
  std::int64_t sourceSize = 0;
};

// A drawing put off until the screen is next used or looked at: the progress
// of a transfer changes before every case, far more often than anyone can
// see, and what is shown is always the latest. `draw` is the progress
// screen's (session/progress.h); the console only keeps the latest values.
using DeferredDraw = void (*)(Console&, const CaseProgress&);
struct DeferredDrawing {
  DeferredDraw draw = nullptr;
  CaseProgress progress;
};

struct Console {
  std::array<std::uint8_t, screenColumns * screenRows> cells;
  // Active window, in screen coordinates, inclusive.
  int windowLeft = 1, windowTop = 1, windowRight = screenColumns, windowBottom = screenRows;
  // Cursor, in screen coordinates.
  int cursorX = 1, cursorY = 1;
  bool cursorHidden = false;
  // Key codes waiting: plain keys as their character, extended keys as 0
  // followed by the scan code.
  std::deque<int> keys;
  ConsoleBackend* backend = nullptr;
  long quietPolls = 0;  // key checks to come that need not ask the backend
  // When the backend was last asked (monotonic clock, nanoseconds): quiet
  // checks end early once quietPollLimit has passed, so that the end signals
  // are looked at by time however slowly the checks come.
  std::int64_t lastAsked = 0;
  DeferredDrawing deferred;

  Console() { cells.fill(' '); }
};

void setWindow(Console& console, int x1, int y1, int x2, int y2);
void clearWindow(Console& console);
// Relative to the window; a position outside it is ignored.
void moveCursor(Console& console, int column, int row);
[[nodiscard]] int cursorColumn(Console& console);
[[nodiscard]] int cursorRow(Console& console);

// Waits for one key code, no echo.
int readKey(Console& console);
[[nodiscard]] bool askBackendForKeys(Console& console);
inline constexpr std::int64_t quietPollLimitNanoseconds = 20'000'000;
// True when quietPollLimit has passed since the backend was last asked.
[[nodiscard]] bool quietTimeIsUp(const Console& console);
// True while a key code waits; consumes nothing.
inline bool keyWaiting(Console& console) {
  if (!console.keys.empty()) return true;
  if (console.quietPolls > 0) [[likely]] {
    --console.quietPolls;
    // The clock is read on every 16th quiet check only.
    if ((console.quietPolls & 15) != 0 || !quietTimeIsUp(console)) return false;
  }
  return askBackendForKeys(console);
}

// How many key checks from now on will answer "no key" without asking the
// backend (none while a key waits), so that a loop can take that many steps
// between two checks; and the passing of `count` such checks at once, as if
// keyWaiting had been called for each.
inline long quietKeyChecks(const Console& console) { return console.keys.empty() ? console.quietPolls : 0; }
inline void passQuietKeyChecks(Console& console, long count) {
  console.quietPolls -= std::min(count, quietKeyChecks(console));
}

// Called now and then while the program works without reading keys.
void stayVisible(Console& console);

// Draws what was put off now. Every console operation does this first.
void drawDeferred(Console& console);
// Puts off `draw` with its values; a newer drawing of the same kind replaces
// a pending one, so it must write over everything the older one wrote.
inline void deferDrawing(Console& console, DeferredDraw draw, const CaseProgress& progress) {
  if (console.deferred.draw != nullptr && console.deferred.draw != draw) drawDeferred(console);
  console.deferred = {draw, progress};
}

// Right-aligned writing in `width` columns (0 or too small: unpadded).
void writeText(Console& console, std::string_view text, int width = 0);
void writeText(Console& console, const char* text, int width = 0);
void writeText(Console& console, const std::string& text, int width = 0);
void writeText(Console& console, char c, int width = 0);
void writeText(Console& console, int value, int width = 0);
void writeText(Console& console, long value, int width = 0);
void writeText(Console& console, long long value, int width = 0);
void writeText(Console& console, bool value, int width = 0);
// Fixed point, rounded half away from zero; no decimal point when decimals is 0.
void writeText(Console& console, double value, int width, int decimals);
void endLine(Console& console);

// Echoed line input ended by Enter; Backspace removes the last character, Esc
// clears the typed line. Keeps the first `max` characters. Ends the line.
std::string readLine(Console& console, int max);

char toUpper(char c);
void setCursorHidden(Console& console, bool hidden);

// The text formatting behind writeText, for callers that need the digits.
std::string formatFixed(double value, int decimals);

// Reading the model back: one screen row (1-based) as its 80 bytes, and one
// cell. A drawing put off is not in the model until drawDeferred or any
// console operation has run; a program waiting for a key has drawn it.
std::string screenLine(const Console& console, int row);
std::uint8_t cellAt(const Console& console, int column, int row);

}  // namespace tramo
