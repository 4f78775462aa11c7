#include <new>
#include <string>

#include "screen/screen.h"
#include "session/selection.h"
#include "session/transfer_session.h"
#include "shell/shell.h"
#include "utilities/utilities.h"

namespace tramo {

namespace {

// The menu has room for this much of the current directory beside its label.
constexpr std::size_t shownDirectoryLength = 20;

bool isMenuChoice(int key) { return key == '1' || key == '2' || key == '3' || key == '4' || key == '5' || key == '9'; }

// Other keys are dropped silently, so the prompt stays as it is until a
// choice arrives. The 0 of an extended key is dropped like any other key and
// its scan code is then read as a key of its own.
char readMenuChoice(Console& console) {
  for (;;) {
    int key = readKey(console);
    if (isMenuChoice(key)) return static_cast<char>(key);
  }
}

void drawMainMenu(Console& console, Dos& dos) {
  openFramedScreen(console, {2, 2, 78, 23}, {10, 5, 76, 21});
  // Read afresh on every pass: change directory may have moved it.
  std::string directory = currentDirectory(dos, 0).substr(0, shownDirectoryLength);
  // A screen that hid the cursor must not leave it hidden here.
  setCursorHidden(console, false);

  writeTextLine(console, "TRAMO V. 3.02");
  writeTextLine(console, "TRANSFER PROGRAM: VORTAB MAC FILES <---> VORTAB PC FILES");
  endLine(console);
  writeTextLine(console, "Current subdirectory: " + directory);
  endLine(console);
  writeTextLine(console, "MAC file(s) to PC  file(s)...1");
  writeTextLine(console, "PC  file(s) to MAC file(s)...2");
  writeTextLine(console, "List directory...............3");
  writeTextLine(console, "Change directory.............4");
  writeTextLine(console, "Read operation notes.........5");
  writeTextLine(console, "Quit.........................9");
  endLine(console);
  writeText(console, "Enter choice: ");
}

// The action of a menu choice; 9 has none.
void runChoice(Console& console, Dos& dos, char choice) {
  switch (choice) {
    case '1':
      runTransferSession(console, dos, FileVariant::mac, FileVariant::pc);
      break;
    case '2':
      runTransferSession(console, dos, FileVariant::pc, FileVariant::mac);
      break;
    case '3':
      listDirectory(console, dos);
      break;
    case '4':
      changeCurrentDirectory(console, dos);
      break;
    case '5':
      showOperationNotes(console, static_cast<int>(maxMatchNames));
      break;
    default:
      break;
  }
}

void runMenuLoop(Console& console, Dos& dos) {
  for (;;) {
    drawMainMenu(console, dos);
    char choice = readMenuChoice(console);
    writeText(console, choice);
    endLine(console);

    useWholeScreen(console);
    runChoice(console, dos, choice);
    // Change directory comes back inside its own small window.
    useWholeScreen(console);
    if (choice == '9') break;
  }
  // The last menu stays on screen; the line goes just below its frame.
  moveCursor(console, 1, 24);
  writeTextLine(console, "Finished.");
}

}  // namespace

void runMainMenu(Console& console, Dos& dos) {
  // Memory that runs out ends the program on the fatal error screen, as a
  // failed file operation does, never as a program that could not run: a
  // session may have changed a destination by then (it keeps whole cases
  // only).
  try {
    runMenuLoop(console, dos);
  } catch (const std::bad_alloc&) {
    showFatalError(console, dosInsufficientMemory);
  }
}

}  // namespace tramo
