/*
 * Keeps the console's screen as an array of bytes and moves text into it through one window and
 * cursor. The writing functions turn their value into text, and the bytes pass through putByte,
 * which handles controls, wrapping and scrolling. Operations that use the window or cursor first
 * call settle, so a pending drawing lands before them and not over them. Keys flow the other way:
 * the backend fills a queue, readKey empties it, and readLine builds an echoed line from it.
 */
#include "platform/terminal/console.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tramo {

namespace {

// Maps 1-based screen coordinates to the row-major array: (1, 1) is index 0 and (80, 25) is 1999.
// There is no range check, so callers must stay on the screen.
std::uint8_t& cell(Console& console, int x, int y) {
  return console.cells[static_cast<std::size_t>((y - 1) * screenColumns + (x - 1))];
}

// Moves the window's rows up by one and blanks its last row.
void scrollWindow(Console& console) {
  // Goes from top to bottom, so each row is copied up before it is overwritten itself.
  for (int y = console.windowTop; y < console.windowBottom; ++y)
    for (int x = console.windowLeft; x <= console.windowRight; ++x) cell(console, x, y) = cell(console, x, y + 1);
  for (int x = console.windowLeft; x <= console.windowRight; ++x) cell(console, x, console.windowBottom) = ' ';
}

void lineFeed(Console& console) {
  if (console.cursorY < console.windowBottom)
    ++console.cursorY;
  else
    scrollWindow(console);
}

// Writes one byte at the cursor. Bell, backspace, line feed and carriage
// return act as controls; every other byte is a glyph. Writing into the
// window's last column wraps at once, as the DOS console does.
void putByte(Console& console, std::uint8_t c) {
  switch (c) {
    case 7:
      return;
    case 8:
      if (console.cursorX > console.windowLeft) --console.cursorX;
      return;
    case 10:
      lineFeed(console);
      return;
    case 13:
      console.cursorX = console.windowLeft;
      return;
    default:
      cell(console, console.cursorX, console.cursorY) = c;
      // Filling the window's bottom right cell therefore scrolls at once, before another byte
      // arrives.
      if (++console.cursorX > console.windowRight) {
        console.cursorX = console.windowLeft;
        lineFeed(console);
      }
  }
}

void settle(Console& console) {
  if (console.deferred.draw != nullptr) [[unlikely]]
    drawDeferred(console);
}

void writePadded(Console& console, std::string_view text, int width) {
  // Must come before the first byte: a pending drawing may move the cursor or write cells.
  settle(console);
  for (int i = static_cast<int>(text.size()); i < width; ++i) putByte(console, ' ');
  for (char c : text) putByte(console, static_cast<std::uint8_t>(c));
}

// Removes one echoed character before the cursor, also across a wrap.
void rubOut(Console& console) {
  if (console.cursorX > console.windowLeft) {
    --console.cursorX;
  } else if (console.cursorY > console.windowTop) {
    // After a character in the last column the cursor already stands on the next row, so that
    // character is at the right edge of the row above.
    --console.cursorY;
    console.cursorX = console.windowRight;
  } else {
    // At the window's top left there is nothing to step back to, as when the start of a long input
    // has scrolled away.
    return;
  }
  cell(console, console.cursorX, console.cursorY) = ' ';
}

}  // namespace

void setWindow(Console& console, int x1, int y1, int x2, int y2) {
  settle(console);
  // A rejected window leaves the old window and cursor as they were.
  if (x1 < 1 || y1 < 1 || x2 > screenColumns || y2 > screenRows || x1 > x2 || y1 > y2) return;
  console.windowLeft = x1;
  console.windowTop = y1;
  console.windowRight = x2;
  console.windowBottom = y2;
  console.cursorX = x1;
  console.cursorY = y1;
}

void clearWindow(Console& console) {
  settle(console);
  for (int y = console.windowTop; y <= console.windowBottom; ++y)
    for (int x = console.windowLeft; x <= console.windowRight; ++x) cell(console, x, y) = ' ';
  console.cursorX = console.windowLeft;
  console.cursorY = console.windowTop;
}

void moveCursor(Console& console, int column, int row) {
  settle(console);
  // In a window whose left edge is 11, column 1 is screen column 11.
  int x = console.windowLeft + column - 1;
  int y = console.windowTop + row - 1;
  if (column < 1 || row < 1 || x > console.windowRight || y > console.windowBottom) return;
  console.cursorX = x;
  console.cursorY = y;
}

int cursorColumn(Console& console) {
  settle(console);
  return console.cursorX - console.windowLeft + 1;
}
int cursorRow(Console& console) {
  settle(console);
  return console.cursorY - console.windowTop + 1;
}

int readKey(Console& console) {
  settle(console);
  // Queued keys are served even without a backend; an empty queue with no backend throws, since
  // nothing could ever fill it.
  while (console.keys.empty()) {
    if (console.backend == nullptr) throw std::logic_error("readKey: no key source");
    console.backend->waitForKeys(console);
  }
  int key = console.keys.front();
  console.keys.pop_front();
  return key;
}

namespace {

std::int64_t monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

bool quietTimeIsUp(const Console& console) {
  return monotonicNanoseconds() - console.lastAsked >= quietPollLimitNanoseconds;
}

bool askBackendForKeys(Console& console) {
  // Taken before the poll, so the quiet time counts from the start of the asking.
  console.lastAsked = monotonicNanoseconds();
  if (console.backend != nullptr) console.backend->pollKeys(console);
  return !console.keys.empty();
}

void stayVisible(Console& console) {
  if (console.backend != nullptr) console.backend->busy(console);
}

void drawDeferred(Console& console) {
  DeferredDrawing pending = console.deferred;
  // Cleared before the call: the drawing uses console operations itself, and their settle would
  // otherwise start it again without end.
  console.deferred.draw = nullptr;
  if (pending.draw != nullptr) pending.draw(console, pending.progress);
}

void writeText(Console& console, std::string_view text, int width) { writePadded(console, text, width); }
// Without this overload a string literal would choose the bool one, because pointer to bool is a
// standard conversion and ranks above building a string_view.
void writeText(Console& console, const char* text, int width) { writePadded(console, text, width); }
void writeText(Console& console, const std::string& text, int width) { writePadded(console, text, width); }
void writeText(Console& console, char c, int width) { writePadded(console, std::string_view(&c, 1), width); }
void writeText(Console& console, int value, int width) { writePadded(console, std::to_string(value), width); }
void writeText(Console& console, long value, int width) { writePadded(console, std::to_string(value), width); }
void writeText(Console& console, long long value, int width) { writePadded(console, std::to_string(value), width); }
void writeText(Console& console, bool value, int width) { writePadded(console, value ? "TRUE" : "FALSE", width); }
void writeText(Console& console, double value, int width, int decimals) {
  writePadded(console, formatFixed(value, decimals), width);
}

std::string formatFixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value)) return value != value ? "NAN" : (value < 0 ? "-INF" : "INF");
  double scale = std::pow(10.0, decimals);
  double scaled = std::round(std::fabs(value) * scale);  // half away from zero
  // Beyond this the value may not fit the integer conversion below, so snprintf formats it; output
  // longer than the buffer is cut.
  if (scaled >= 9.0e18) {
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
  }
  std::string digits = std::to_string(static_cast<unsigned long long>(scaled));
  if (decimals > 0) {
    // Guarantees a digit before the point: 0.05 with 2 decimals scales to "5", is padded to "005"
    // and becomes "0.05".
    if (digits.size() <= static_cast<std::size_t>(decimals))
      digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
  }
  // A negative value that rounds to zero gets no sign: -0.001 with 2 decimals gives "0.00".
  if (value < 0 && scaled != 0) digits.insert(0, 1, '-');
  return digits;
}

void endLine(Console& console) {
  settle(console);
  console.cursorX = console.windowLeft;
  lineFeed(console);
}

std::string readLine(Console& console, int max) {
  settle(console);
  constexpr std::size_t lineLimit = 127;  // the DOS line editor's buffer
  std::string line;
  for (;;) {
    int key = readKey(console);
    if (key == 0) {  // extended key: its scan code has no meaning here
      // Takes the scan code off the queue; left there, the Up key's 72 would be typed as 'H'.
      readKey(console);
      continue;
    }
    if (key == keyEnter) break;
    if (key == keyBackspace) {
      if (!line.empty()) {
        line.pop_back();
        rubOut(console);
      }
    } else if (key == keyEsc) {
      while (!line.empty()) {
        line.pop_back();
        rubOut(console);
      }
    } else if (key >= 32 && line.size() < lineLimit) {
      // Codes from 32 up are never controls in putByte, so each fills one cell and one rubOut
      // removes it. At the limit further characters are dropped without echo.
      line.push_back(static_cast<char>(key));
      putByte(console, static_cast<std::uint8_t>(key));
    }
  }
  endLine(console);
  // Cut only after Enter, so more than max characters can be typed and seen. A negative max keeps
  // them all.
  if (max >= 0 && line.size() > static_cast<std::size_t>(max)) line.resize(static_cast<std::size_t>(max));
  return line;
}

// Changes ASCII letters only, whatever the locale; code page 437 letters above 127 stay as they
// are.
char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void setCursorHidden(Console& console, bool hidden) {
  settle(console);
  console.cursorHidden = hidden;
}

std::string screenLine(const Console& console, int row) {
  // Row 2 begins at index 80. The row must be 1 to 25, as nothing checks it.
  auto begin = console.cells.begin() + (row - 1) * screenColumns;
  return std::string(begin, begin + screenColumns);
}

std::uint8_t cellAt(const Console& console, int column, int row) {
  return console.cells[static_cast<std::size_t>((row - 1) * screenColumns + (column - 1))];
}

}  // namespace tramo
