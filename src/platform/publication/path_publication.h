// Outputs named by a path (the Python module's and the R package's), through
// the one publication component: the destination's directory walked to
// (path_walk.h), a temporary file there written through the DOS layer by
// its descriptor alone, synced, and only then named.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/dos/dos.h"
#include "platform/publication/publication.h"

namespace tramo {

struct PublishResult {
  int hostError = 0;  // errno of the failed step or a publication code, 0 on success
  int writeCode = 0;  // what `write` returned when it failed (a DOS code, or its own negative code)
  std::string path;   // the path the error concerns
  std::string words;  // the refusal in words, for the publication codes
};

// Writes `target` through `write(dos, dosName)`, which fills the temporary
// file bound to `dosName` in `dos` (boundTemporaryDescriptor gives its
// descriptor) and returns 0 or a failure code. An
// existing target is replaced only with `overwrite`, and never a symbolic
// link, directory, device, pipe or socket, nor a file the user may not
// write. The output gets `source`'s bits minus the umask (none: the umask
// alone; replacing: the old file's bits, and never one it lacked), less
// what the rule of who may read takes (publication.h). A refused walk
// gives EACCES with the refusal in `words` and its component in `path`.
// The temporary file is removed on every way out, exceptions from `write`
// included.
PublishResult publishFile(const std::string& target, bool overwrite, const SourceAccess* source,
                          const std::function<int(Dos&, const std::string&)>& write);

// The file a destination names: inside it when it is a directory, with the
// source's file name.
std::string destinationFor(const std::string& source, const std::string& destination);
// True when both paths lead to the same existing file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace tramo
