// A transfer session: the opening dialogue (overwrite policy, destination,
// file selection and validity pass), then the translation of every valid
// file with its progress screen and stop requests.
#pragma once

#include <string>
#include <string_view>

#include "format/system_file.h"
#include "platform/dos/dos.h"
#include "platform/terminal/console.h"
#include "session/transfer_settings.h"

namespace tramo {

// Menu choice 1 runs (mac, pc), choice 2 (pc, mac). Returns with the whole
// screen as the active window, unless a fatal error screen ended the program
// (ProgramEnd is thrown through).
void runTransferSession(Console& console, Dos& dos, FileVariant source, FileVariant target);

// The screen for an empty list of valid files; waits for a key.
void showNoValidFiles(Console& console);

// Drive, ":", directory, "\" (none after a directory of "\" alone), name.
// Not cut: a path longer than 45 characters is refused by the driver.
std::string destinationPathFor(const TransferSettings& settings, std::string_view sourceName);

}  // namespace tramo
