// The program shell: the main menu and its loop, on top of the transfer
// session and the utilities.
#pragma once

#include "platform/dos/dos.h"
#include "platform/terminal/console.h"

namespace tramo {

// The menu loop; returns when the user chooses 9, after writing "Finished.".
void runMainMenu(Console& console, Dos& dos);

}  // namespace tramo
