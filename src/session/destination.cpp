#include "session/destination.h"

#include <string>

#include "platform/publication/publication.h"
#include "screen/screen.h"
#include "session/overwrite.h"

namespace tramo {

namespace {

std::string cut(std::string text, std::size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

// The two lines of a refusal, then a key; the dialogue then starts over.
void refuse(Console& console, std::string_view message, std::string_view prompt) {
  writeTextLine(console, message);
  writeText(console, prompt);
  readKey(console);
}

}  // namespace

void selectDestination(Console& console, Dos& dos, TransferSettings& settings, bool& startOver) {
  for (;;) {
    openFramedScreen(console, {3, 3, 78, 22}, {7, 5, 77, 20});

    writeTextLine(console, "Which drive do you want the files written to? ");
    writeText(console, "Enter drive (or Esc to start over): ");
    settings.destinationDrive = readAnswerKey(console, startOver);
    writeText(console, settings.destinationDrive);  // echoed, Esc included
    endLine(console);
    if (startOver) break;

    if (!isDriveValid(dos, settings.destinationDrive)) {
      refuse(console, "You have chosen a drive which is invalid.", "Press any key to choose again...");
      continue;
    }

    settings.destinationDirectory = defaultDestinationDirectory;
    writeText(console, "Enter directory (Default=\\XFERFILE): ");
    std::string typed = readLine(console, static_cast<int>(maxDestinationDirectoryLength));
    for (char& c : typed) c = toUpper(c);
    if (!typed.empty()) settings.destinationDirectory = typed;

    if (isCurrentDirectory(dos, settings.destinationDrive, settings.destinationDirectory)) {
      refuse(console, "You cannot transfer files to the current subdirectory.", "Press any key to continue...");
      continue;
    }
    if (!isDirectoryNameValid(settings.destinationDirectory)) {
      refuse(console, "Error making directory. Must choose again.", "Press any key to continue...");
      continue;
    }

    settings.destinationRefusal =
        makeDestinationDirectory(dos, std::string(1, settings.destinationDrive) + ":" + settings.destinationDirectory);
    break;
  }
  useWholeScreen(console);
}

bool isDriveValid(Dos& dos, char drive) {
  // Saved whole: a directory cut short would not be the one to go back to,
  // and the sources are read from it.
  std::string saved = currentDirectory(dos, 0);
  (void)changeDirectory(dos, std::string(1, drive) + ":\\");  // read by ioResult
  bool valid = ioResult(dos) == 0;
  (void)changeDirectory(dos, saved);
  (void)ioResult(dos);  // going back restores what was there; its outcome is no news
  return valid;
}

bool isDirectoryNameValid(std::string_view directory) {
  // The first two characters are not tested: they may hold a drive and its
  // colon, or a ".." that leads up from the drive's current directory.
  for (std::size_t i = 2; i < directory.size(); ++i) {
    char c = directory[i];
    bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '\\';
    if (!allowed) return false;
  }
  return true;
}

bool isCurrentDirectory(Dos& dos, char drive, std::string_view directory) {
  std::string current = cut(currentDirectory(dos, 0), maxDestinationDirectoryLength);
  std::string destination = std::string(1, drive) + ":" + std::string(directory);
  if (current == destination) return true;
  // Writing into the source directory would replace every source by its own
  // translation, so the texts alone are not enough: ".", "..\NAME", a
  // relative name, another drive's view or a symbolic link can all lead
  // there. A destination that does not exist yet cannot be it.
  return sameHostObject(dos, currentDirectory(dos, 0), destination);
}

std::string makeDestinationDirectory(Dos& dos, std::string_view path) {
  path = path.substr(0, maxDestinationDirectoryLength);
  const std::size_t cut = path.find_last_of('\\');
  if (cut != std::string_view::npos && cut + 1 < path.size() && !hostPathOf(dos, path)) {
    if (auto parent = hostPathOf(dos, path.substr(0, cut == 2 ? 3 : cut))) {
      OutputDirectory above;
      if (openOutputDirectory(*parent, MakeMissing::none, above) == directoryOfAnotherUser)
        return "the destination directory would be made where " + above.refusal.writers +
               " may write (another user's, " + userName(above.refusal.owner) + ")";
    }
  }
  (void)makeDirectory(dos, path);
  (void)ioResult(dos);  // it usually exists already; a real problem shows when the first file is created
  return {};
}

}  // namespace tramo
