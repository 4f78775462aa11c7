// The directories a run makes for its outputs (-o out/2024/pc), remembered
// so that a run that wrote nothing into them leaves none of them behind.
#pragma once

#include <string>
#include <vector>

#include "platform/publication/path_walk.h"

namespace tramo {

// The directories made, outermost first; each that is still empty and
// still the one made when this goes is removed, innermost first, through
// the handle of its parent (one that holds an output stays, and one put in
// its place is never touched).
struct MadeDirectories {
  std::vector<MadeDirectory> made;
  std::string refusal;           // why the walk was refused, in words
  std::string refusalComponent;  // the component it concerns

  MadeDirectories() = default;
  MadeDirectories(const MadeDirectories&) = delete;
  MadeDirectories& operator=(const MadeDirectories&) = delete;
  ~MadeDirectories();
};

// Makes `path` and every missing directory above it, as mkdir -p does, by
// the walk of path_walk.h, remembering those it made, and syncs the parent
// of each it made. Returns errno (ENOTDIR where a part of the path is a
// file; EACCES with `made.refusal` set when the walk was refused) or 0.
[[nodiscard]] int makeDirectories(const std::string& path, MadeDirectories& made);

// The words of a failed makeDirectories (`notDirectory` for ENOTDIR), or
// empty for 0.
std::string madeDirectoriesFailure(int error, const MadeDirectories& made, const std::string& notDirectory);

}  // namespace tramo
