// A transfer session: the opening dialogue (overwrite policy, destination,
// file selection and validity pass), then the translation of every valid
// file with its progress screen and stop requests.
#pragma once

#include "format/system_file.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace tramo {

// Menu choice 1 runs (mac, pc), choice 2 (pc, mac). Returns with the whole
// screen as the active window, unless a fatal error screen ended the program.
void runTransferSession(Console& console, Dos& dos, FileVariant source, FileVariant target);

}  // namespace tramo
