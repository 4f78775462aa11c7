// The directory utilities and notes of the main menu: choices 3, 4 and 5.
// Each is called with the whole screen as the active window.
#pragma once

#include "platform/dos/dos.h"
#include "platform/terminal/console.h"

namespace tramo {

// Choice 3: lists the files that match a typed search string, four to a row.
// Leaves the key that ends the listing waiting for the menu.
void listDirectory(Console& console, Dos& dos);

// Choice 4: makes a typed directory (and drive) current. Returns inside its own
// small window; after a failure it leaves the key that ends the message
// waiting for the menu.
void changeCurrentDirectory(Console& console, Dos& dos);

// Choice 5: the screen of operation notes, until a key is pressed. The
// menu hands in the most files one transfer takes.
void showOperationNotes(Console& console, int maxFilesPerTransfer);

// Waits until a key is waiting and leaves it unread, so that the menu takes it
// as its next choice.
void waitUntilKeyWaiting(Console& console);

}  // namespace tramo
