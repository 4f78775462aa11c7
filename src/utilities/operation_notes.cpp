#include "format/system_file.h"
#include "screen/screen.h"
#include "utilities/utilities.h"

namespace tramo {

void showOperationNotes(Console& console, int maxFilesPerTransfer) {
  // A transfer may have hidden the cursor; the notes wait for a key.
  setCursorHidden(console, false);
  openFramedScreen(console, {2, 2, 78, 24}, {4, 4, 76, 23});

  writeTextLine(console, "MAC <---> PC File Translation Program Operation Notes");
  endLine(console);
  writeTextLine(console, "All files will be translated into the drive and subdirectory");
  writeTextLine(console, "that you specify.");
  endLine(console);
  writeTextLine(console, "This program supports the following types of VORTAB system files:");
  writeTextLine(console, "    Single and double precision files");
  // The count comes from the header's limits, so it can never disagree with
  // them; written in 5 columns it stands as three blanks and "20".
  writeText(console, "    Commented files  (up to ");
  writeText(console, static_cast<double>(commentAreaBytes) / commentRecordBytes, 5, 0);
  writeText(console, " comment records)");
  endLine(console);
  writeTextLine(console, "    MAC and IBM files");
  writeTextLine(console, "    Any length files (in terms of bytes or records)");
  writeText(console, "    Up to ");
  writeText(console, maxFilesPerTransfer);
  writeText(console, " files in one transfer");
  endLine(console);
  endLine(console);
  writeTextLine(console, "If you are translating multiple files have FILES=20 in your");
  writeTextLine(console, "CONFIG.SYS file.");
  endLine(console);
  writeTextLine(console, "When porting a file to or from a Macintosh, transfer the file as a");
  writeTextLine(console, "BINARY file. Converting it as a text file will cause errors.");
  endLine(console);
  writeText(console, "Press any key to continue...");
  // Consumed: the key does not reach the menu. Only the scan code of an
  // extended key is left behind.
  readKey(console);

  useWholeScreen(console);
}

}  // namespace tramo
