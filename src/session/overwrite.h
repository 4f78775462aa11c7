// Overwrite protection: the opening question of every transfer, the warning
// for one existing destination file, and the key reader of the opening
// questions.
#pragma once

#include <string_view>

#include "platform/dos/dos.h"
#include "platform/terminal/console.h"
#include "session/transfer_settings.h"

namespace tramo {

// One key of an opening question, upper-cased. A code already waiting
// behind it (an extended key's scan code, or a key typed ahead) replaces
// it; startOver is set for a lone Esc.
char readAnswerKey(Console& console, bool& startOver);

// "Do you want to be prompted ...": fills promptBeforeOverwrite, or sets
// startOver for Esc. Returns with the whole screen as the active window.
void askPromptBeforeOverwrite(Console& console, TransferSettings& settings, bool& startOver);

// True when a file of that name opens (it is closed again at once), or is
// there and fails to open.
[[nodiscard]] bool fileExists(Dos& dos, std::string_view path);

// The warning for an existing destination, in the window the caller has
// cleared: true to overwrite, false to skip the file.
[[nodiscard]] bool confirmOverwrite(Console& console, Dos& dos, std::string_view path);

}  // namespace tramo
