// Outputs named by a path (the Python module's and the R package's), through
// the one publication component: a temporary file in the destination's
// directory, written through the DOS layer, synced, and only then named.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/dos/dos.h"

namespace tramo {

struct PublishResult {
  int hostError = 0;  // errno of the failed step or a publication code, 0 on success
  int writeCode = 0;  // what `write` returned when it failed (a DOS code, or its own negative code)
  std::string path;   // the path the error concerns
  std::string words;  // the refusal in words, for the publication codes
};

// Writes `target` through `write(dos, dosName)`, which fills the temporary
// file named `dosName` in `dos` and returns 0 or a failure code. An
// existing target is replaced only with `overwrite`, and never a symbolic
// link, directory, device, pipe or socket, nor a file the user may not
// write. The output gets `sourceMode`'s bits minus the umask (none: the
// umask alone; replacing: the old file's bits, and never one it lacked).
// The temporary file is removed on every way out, exceptions from `write`
// included.
PublishResult publishFile(const std::string& target, bool overwrite, const mode_t* sourceMode,
                          const std::function<int(Dos&, const std::string&)>& write);

// The file a destination names: inside it when it is a directory, with the
// source's file name.
std::string destinationFor(const std::string& source, const std::string& destination);
// True when both paths lead to the same existing file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace tramo
