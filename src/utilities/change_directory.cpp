#include <string>

#include "screen/screen.h"
#include "utilities/utilities.h"

namespace tramo {

namespace {

constexpr int directoryEntryLength = 20;

}  // namespace

void changeCurrentDirectory(Console& console, Dos& dos) {
  openFramedScreen(console, {10, 5, 79, 13}, {12, 7, 78, 12});

  writeText(console, "Change to what directory: ");
  // Used as typed: no case folding and no completion.
  std::string directory = readLine(console, directoryEntryLength);
  (void)changeDirectory(dos, directory);  // read by ioResult
  if (ioResult(dos) == 0) return;

  // readLine has ended the line: this is row 2 of the window. A drive named
  // before a failing directory stays current.
  writeTextLine(console, "Unable to change directory.");
  writeText(console, "Press any key to continue...");
  waitUntilKeyWaiting(console);
}

}  // namespace tramo
