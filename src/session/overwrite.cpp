#include "session/overwrite.h"

#include "screen/screen.h"

namespace tramo {

char readAnswerKey(Console& console, bool& startOver) {
  startOver = false;
  int code = readKey(console);
  // A second code already waiting is an extended key's scan code or a key
  // typed ahead; either way it is the answer, and an Esc before it is not.
  if (keyWaiting(console))
    code = readKey(console);
  else if (code == keyEsc)
    startOver = true;
  return toUpper(static_cast<char>(code));
}

void askPromptBeforeOverwrite(Console& console, TransferSettings& settings, bool& startOver) {
  for (;;) {
    setCursorHidden(console, true);
    openFramedScreen(console, {2, 2, 78, 17}, {7, 4, 76, 16});
    setCursorHidden(console, false);

    writeTextLine(console, "Do you want to be prompted before a file will be overwritten");
    writeTextLine(console, "by a translated file?");
    endLine(console);
    writeText(console, "Enter Y or N (or Esc to start over): ");

    char key = readAnswerKey(console, startOver);
    if (startOver) break;  // promptBeforeOverwrite stays as it was
    if (key == 'Y' || key == 'N') {
      settings.promptBeforeOverwrite = key == 'Y';
      break;
    }
  }
  useWholeScreen(console);
}

bool fileExists(Dos& dos, std::string_view path) {
  DosFile file;
  openExisting(dos, file, path);
  if (ioResult(dos) != 0) {
    // A file that is there but does not open just now (no free handle, a
    // read error) is there all the same: taken for absent, it would be
    // replaced without the question the user asked for, or skipped after
    // the question was promised.
    return fileEntryExists(dos, path);
  }
  closeFile(dos, file);
  (void)ioResult(dos);  // a failed close says nothing about existence
  return true;
}

bool confirmOverwrite(Console& console, Dos& dos, std::string_view path) {
  // The driver asks only right after finding the file; should it have gone
  // meanwhile, there is nothing to overwrite and nothing to ask.
  if (path.empty() || !fileExists(dos, path)) return false;

  endLine(console);
  writeTextLine(console, "   *** WARNING ***");
  writeText(console, "   ");
  writeText(console, path);
  writeText(console, " exists. Overwrite? Y/N: ");

  char answer;
  do answer = toUpper(static_cast<char>(readKey(console)));
  while (answer != 'Y' && answer != 'N');

  writeText(console, answer);
  endLine(console);
  endLine(console);
  writeText(console, "   Press any key to continue...");
  readKey(console);  // one code only: an extended key's scan code stays waiting
  return answer == 'Y';
}

}  // namespace tramo
