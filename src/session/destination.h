// Destination selection: the drive and directory that every translated
// file of a transfer is written to.
#pragma once

#include <string_view>

#include "platform/dos/dos.h"
#include "platform/terminal/console.h"
#include "session/transfer_settings.h"

namespace tramo {

// The dialogue: fills destinationDrive and destinationDirectory and makes
// the directory, or sets startOver for Esc at the drive prompt. Returns
// with the whole screen as the active window.
void selectDestination(Console& console, Dos& dos, TransferSettings& settings, bool& startOver);

// True when the drive's root can be made current. Leaves the default
// drive and its directory as they were; the tested drive's own current
// directory becomes its root.
[[nodiscard]] bool isDriveValid(Dos& dos, char drive);

// From the third character on, only digits, upper-case letters and "\".
[[nodiscard]] bool isDirectoryNameValid(std::string_view directory);

// True when drive:directory is the directory the sources are read from,
// by its text or as the same host directory under any other name.
[[nodiscard]] bool isCurrentDirectory(Dos& dos, char drive, std::string_view directory);

// Makes the directory if it can (it usually exists already), but only
// where the walk of publication may go on: never inside another user's
// directory that everyone may write. Returns why it was not made in that
// case, for the per-file notices, else empty (any other outcome is ignored).
std::string makeDestinationDirectory(Dos& dos, std::string_view path);

}  // namespace tramo
