#include <string>

#include "session/transfer_session.h"
#include "shell/shell.h"
#include "utilities/utilities.h"

namespace tramo {

namespace {

// Code page 437 double-line box characters.
constexpr char frameTopLeft = static_cast<char>(0xC9);
constexpr char frameTopRight = static_cast<char>(0xBB);
constexpr char frameBottomLeft = static_cast<char>(0xC8);
constexpr char frameBottomRight = static_cast<char>(0xBC);
constexpr char frameHorizontal = static_cast<char>(0xCD);
constexpr char frameVertical = static_cast<char>(0xBA);

constexpr std::size_t screenLineLength = 80;
// The menu has room for this much of the current directory beside its label.
constexpr std::size_t shownDirectoryLength = 20;

void writeHorizontalRun(Console& console, int x1, int x2, char left, char right) {
  writeText(console, left);
  for (int x = x1 + 1; x < x2; ++x) writeText(console, frameHorizontal);
  writeText(console, right);
}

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
  // Every action comes back with the whole screen active, so this clears it all.
  clearWindow(console);
  drawFrame(console, 2, 2, 78, 23);
  setWindow(console, 10, 5, 76, 21);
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

}  // namespace

void drawFrame(Console& console, int x1, int y1, int x2, int y2) {
  moveCursor(console, x1, y1);
  writeHorizontalRun(console, x1, x2, frameTopLeft, frameTopRight);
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

void runMainMenu(Console& console, Dos& dos) {
  for (;;) {
    drawMainMenu(console, dos);
    char choice = readMenuChoice(console);
    writeText(console, choice);
    endLine(console);

    setWindow(console, 1, 1, 80, 25);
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
        showOperationNotes(console);
        break;
      default:
        break;
    }
    // Change directory comes back inside its own small window.
    setWindow(console, 1, 1, 80, 25);
    if (choice == '9') break;
  }
  // The last menu stays on screen; the line goes just below its frame.
  moveCursor(console, 1, 24);
  writeTextLine(console, "Finished.");
}

}  // namespace tramo
