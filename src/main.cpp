// TRAMO: the program entry. C: is the directory the program was started in;
// the main menu runs on the terminal until the user quits. The program reads
// no command line, but --help and --version answer without taking the
// terminal over.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/host/signals.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"
#include "shell/shell.h"

namespace {

constexpr const char* usage =
    "Usage: tramo\n"
    "Translates VORTAB system files between Macintosh and PC form, full screen in a\n"
    "terminal of at least 80x25. Start it in the directory that holds the files;\n"
    "it is driven from its menus and reads no other arguments.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 after choice 9, 1 after a fatal error screen, 128+N after\n"
    "signal N (129 when the terminal goes away), 2 when it cannot run.\n"
    "See tramo(1).\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help") {
      std::fputs(usage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argument == "--version") {
      std::fputs("tramo " TRAMO_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  int status = 0;
  try {
    tramo::Dos dos = tramo::makeDos(std::filesystem::current_path().string());
    tramo::Console console;
    status = tramo::runOnTerminal(console, [&] { tramo::runMainMenu(console, dos); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tramo: %s\n", error.what());
    return 2;
  }
  // Ended in order after Ctrl-C, SIGTERM, ...: files closed, terminal given
  // back, last screen printed; now the signal itself ends the process.
  if (int signal = tramo::pendingEndSignal(); signal != 0 && status == 128 + signal) tramo::endBySignal(signal);
  return status;
}
