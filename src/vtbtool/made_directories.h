// The directories a run makes for its outputs (-o out/2024/pc), remembered
// so that a run that wrote nothing into them leaves none of them behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tramo {

// The directories made, outermost first; each that is still empty when this
// goes is removed, innermost first (one that holds an output stays), and
// only while its name still leads to the directory made: one that another
// program put in its place meanwhile was not made by the run.
struct MadeDirectories {
  std::vector<std::string> paths;
  std::vector<std::pair<dev_t, ino_t>> identities;  // of each, as made

  MadeDirectories() = default;
  MadeDirectories(const MadeDirectories&) = delete;
  MadeDirectories& operator=(const MadeDirectories&) = delete;
  ~MadeDirectories();
};

// Makes `path` and every missing directory above it, as mkdir -p does,
// remembering those it made, and syncs the parent of each it made. Returns errno (ENOTDIR where a part of the
// path is a file) or 0.
[[nodiscard]] int makeDirectories(const std::string& path, MadeDirectories& made);

}  // namespace tramo
