// The registry of named temporary files: what a signal that ends the
// process removes before it ends it (publication's own handlers, and the
// terminal program's through the death hook of the host seam).
#pragma once

#include <string>

namespace tramo {

// Enters the hidden name `name` in `directoryFd` (a private directory with
// `directory`, removed after the files); returns its slot, or -1 when it
// does not fit (the entry is then not removed by a signal).
int registerName(int directoryFd, const std::string& name, bool directory = false);
// Takes the entry out again; sets `slot` to -1.
void forgetName(int& slot);

}  // namespace tramo
