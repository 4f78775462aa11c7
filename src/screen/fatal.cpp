#include <algorithm>
#include <string>

#include "platform/host/program_end.h"
#include "screen/screen.h"

namespace tramo {

// Nothing is tidied up here: the files that are open keep what was written to
// them, and main closes them while the exception unwinds. No key is awaited;
// the message stays on the screen after the program has ended.

void showFatalError(Console& console, int code) {
  useWholeScreen(console);
  clearWindow(console);
  setWindow(console, 5, 3, 80, 25);

  writeTextLine(console, "An error has occured.");
  writeTextLine(console, "One of several things is wrong:");
  writeTextLine(console, "   FILES=20 is not in CONFIG.SYS,");
  writeTextLine(console, "   your disk is full, or,");
  writeTextLine(console, "   you are trying to translate too many files.");
  writeText(console, "Error code: ");
  writeText(console, code);
  endLine(console);
  writeTextLine(console, "STOP - Program terminated.");

  setCursorHidden(console, false);
  throw ProgramEnd{fatalExitStatus};
}

// Used by the header writers in the middle of a transfer: it writes into the
// progress window that is active, so the progress frame stays around it. The
// cursor is already visible while headers are written.
void showFatalErrorNoCode(Console& console, std::string_view note) {
  clearWindow(console);

  writeTextLine(console, "   An error has occured.");
  writeTextLine(console, "   One of several things is wrong:");
  writeTextLine(console, "      FILES=20 is not in CONFIG.SYS,");
  writeTextLine(console, "      your disk is full, or,");
  writeTextLine(console, "      you are trying to translate too many files.");
  // One line for each line of the note.
  for (std::size_t start = 0; start < note.size();) {
    std::size_t end = std::min(note.find('\n', start), note.size());
    writeTextLine(console, "   " + std::string(note.substr(start, end - start)));
    start = end + 1;
  }
  writeTextLine(console, "   STOP - Program terminated.");

  throw ProgramEnd{fatalExitStatus};
}

}  // namespace tramo
