#include <string>

#include "screen/screen.h"
#include "utilities/utilities.h"

namespace tramo {

namespace {

constexpr int searchStringLength = 9;
constexpr int nameFieldWidth = 15;
constexpr int namesPerRow = 4;

// A string with no period gets the system-file extension. The cut to the
// search string's length comes after it, so a base name of six letters or
// more loses part of the extension: "MYFILE" searches for "MYFILE.VT".
std::string completeSearchString(std::string text) {
  if (text.find('.') != std::string::npos) return text;
  return (text + ".VTB").substr(0, searchStringLength);
}

}  // namespace

void listDirectory(Console& console, Dos& dos) {
  openFramedScreen(console, {2, 2, 78, 23}, {4, 4, 76, 21});

  writeText(console, "Enter search string: ");
  std::string searchString = completeSearchString(readLine(console, searchStringLength));
  endLine(console);

  clearWindow(console);
  // No paging: a long listing scrolls up inside the frame.
  SearchRecord entry;
  int namesOnRow = 0;
  int status = findFirst(dos, searchString, attributeArchive, entry);
  for (; status == 0; status = findNext(dos, entry)) {
    writeText(console, entry.name, nameFieldWidth);
    if (++namesOnRow == namesPerRow) {
      namesOnRow = 0;
      endLine(console);
    }
  }
  endLine(console);
  // No match, no such directory and no such drive show as an empty
  // listing; a directory that could not be read (no descriptor left, no
  // permission) is no empty directory.
  constexpr int invalidDrive = 15;
  if (status != dosNoMoreFiles && status != dosFileNotFound && status != dosPathNotFound && status != invalidDrive) {
    writeText(console, "Error code: ");
    writeText(console, status);
    endLine(console);
  }
  writeText(console, "Press any key to continue...");
  waitUntilKeyWaiting(console);

  useWholeScreen(console);
}

}  // namespace tramo
