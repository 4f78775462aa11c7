// TRAMO: the program entry. C: is the directory the program was started in;
// the main menu runs on the terminal until the user quits.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/terminal.h"
#include "shell/shell.h"

int main() {
  try {
    tramo::Dos dos = tramo::makeDos(std::filesystem::current_path().string());
    tramo::Console console;
    return tramo::runOnTerminal(console, [&] { tramo::runMainMenu(console, dos); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tramo: %s\n", error.what());
    return 2;
  }
}
