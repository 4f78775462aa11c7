// The screen helpers every screen uses: the frame, the line writer, the
// whole-screen window, the opening of a framed screen, and the fatal error
// screens that end the program on a failed file operation.
#pragma once

#include <string_view>

#include "platform/terminal/console.h"

namespace tramo {

// Exit status of an end through a fatal error screen.
inline constexpr int fatalExitStatus = 1;
// The DOS code the fatal error screen shows when memory ran out.
inline constexpr int dosInsufficientMemory = 8;

// The longest line a screen writes.
inline constexpr std::size_t screenLineLength = 80;

// The double-line frame, corners (x1, y1) and (x2, y2) in the active window.
void drawFrame(Console& console, int x1, int y1, int x2, int y2);
// Writes the first 80 characters of text at the cursor and ends the line.
void writeTextLine(Console& console, std::string_view text);

// Makes the whole 80x25 screen the active window.
void useWholeScreen(Console& console);

// A corner pair of a frame or window, (x1, y1) to (x2, y2).
struct ScreenBox {
  int x1, y1, x2, y2;
};
// Opens a framed screen: the whole screen cleared, the frame drawn, and the
// text window inside it made active.
void openFramedScreen(Console& console, ScreenBox frame, ScreenBox window);

// The fatal error screens. Both end the program by throwing ProgramEnd with
// fatalExitStatus; they never return.
[[noreturn]] void showFatalError(Console& console, int code);
// `note`, when given, stands above the last line, one screen line for each
// of its lines: what was left behind.
[[noreturn]] void showFatalErrorNoCode(Console& console, std::string_view note = {});

}  // namespace tramo
