// The program shell: the main menu and its loop, the screen helpers every
// screen uses, and the fatal error screens.
#pragma once

#include <string_view>

#include "platform/console.h"
#include "platform/dos.h"

namespace tramo {

// Exit status of an end through a fatal error screen.
inline constexpr int fatalExitStatus = 1;

// The menu loop; returns when the user chooses 9, after writing "Finished.".
void runMainMenu(Console& console, Dos& dos);

// The double-line frame, corners (x1, y1) and (x2, y2) in the active window.
void drawFrame(Console& console, int x1, int y1, int x2, int y2);
// Writes the first 80 characters of text at the cursor and ends the line.
void writeTextLine(Console& console, std::string_view text);

// The fatal error screens. Both end the program by throwing ProgramEnd with
// fatalExitStatus; they never return.
[[noreturn]] void showFatalError(Console& console, int code);
[[noreturn]] void showFatalErrorNoCode(Console& console);

}  // namespace tramo
