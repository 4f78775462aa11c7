// The directories a run makes for its outputs (-o out/2024/pc), remembered
// so that a run that wrote nothing into them leaves none of them behind.
#pragma once

#include <string>
#include <vector>

namespace tramo {

// The directories made, outermost first; each that is still empty when this
// goes is removed, innermost first (one that holds an output stays).
struct MadeDirectories {
  std::vector<std::string> paths;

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
