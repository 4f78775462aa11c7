// New files that appear whole or not at all: written under a temporary name
// beside their destination, synced, then renamed into place.
#pragma once

#include <functional>
#include <string>

#include "platform/dos.h"

namespace tramo {

struct PublishResult {
  int hostError = 0;  // errno of the failed step, 0 on success
  int writeCode = 0;  // what `write` returned when it failed (a DOS code, or its own negative code)
  std::string path;   // the path the error concerns
};

// Writes `target` through `write(dos, dosName)`, which fills the temporary
// file named `dosName` in `dos` and returns 0 or a failure code. An
// existing target is replaced only with `overwrite` (and never a
// directory, device, pipe or socket). The temporary file is removed on every way out, exceptions
// from `write` included.
PublishResult publishFile(const std::string& target, bool overwrite,
                          const std::function<int(Dos&, const std::string&)>& write);

// The file a destination names: inside it when it is a directory, with the
// source's file name.
std::string destinationFor(const std::string& source, const std::string& destination);
// True when both paths lead to the same existing file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace tramo
