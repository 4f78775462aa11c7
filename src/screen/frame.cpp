/*
 * Draws the double-line frame and sets up the windows that screens write their text into.
 * Coordinates count from 1 within the active window, so openFramedScreen goes back to the whole
 * screen before it clears and draws, and makes the inner window active last.
 */
#include "screen/screen.h"

namespace tramo {

namespace {

// Code page 437 double-line box characters.
constexpr char frameTopLeft = static_cast<char>(0xC9);
constexpr char frameTopRight = static_cast<char>(0xBB);
constexpr char frameBottomLeft = static_cast<char>(0xC8);
constexpr char frameBottomRight = static_cast<char>(0xBC);
constexpr char frameHorizontal = static_cast<char>(0xCD);
constexpr char frameVertical = static_cast<char>(0xBA);

// Writes x2 - x1 + 1 characters from the cursor, corners included: columns 2 to 78 take two
// corners and 75 bars.
void writeHorizontalRun(Console& console, int x1, int x2, char left, char right) {
  writeText(console, left);
  for (int x = x1 + 1; x < x2; ++x) writeText(console, frameHorizontal);
  writeText(console, right);
}

}  // namespace

void drawFrame(Console& console, int x1, int y1, int x2, int y2) {
  moveCursor(console, x1, y1);
  writeHorizontalRun(console, x1, x2, frameTopLeft, frameTopRight);
  // The corner rows y1 and y2 are left to the horizontal runs.
  for (int row = y1 + 1; row < y2; ++row) {
    moveCursor(console, x1, row);
    writeText(console, frameVertical);
    moveCursor(console, x2, row);
    writeText(console, frameVertical);
  }
  moveCursor(console, x1, y2);
  writeHorizontalRun(console, x1, x2, frameBottomLeft, frameBottomRight);
}

void writeTextLine(Console& console, std::string_view text) {
  writeText(console, text.substr(0, screenLineLength));
  endLine(console);
}

void useWholeScreen(Console& console) { setWindow(console, 1, 1, 80, 25); }

void openFramedScreen(Console& console, ScreenBox frame, ScreenBox window) {
  // Without this, clearing and drawing would be confined to the window left active before.
  useWholeScreen(console);
  clearWindow(console);
  drawFrame(console, frame.x1, frame.y1, frame.x2, frame.y2);
  setWindow(console, window.x1, window.y1, window.x2, window.y2);
}

}  // namespace tramo
