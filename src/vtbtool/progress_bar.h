// A progress bar on standard error for one input of vtbtool export.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tramo {

// A progress bar on standard error, brought up to date at most ten times a
// second: by percent for a file, by bytes read for a stream.
struct ProgressBar {
  std::FILE* err = nullptr;  // null: no bar
  std::string name;
  std::chrono::steady_clock::time_point last{};
  bool shown = false;
  void draw(std::int64_t position, std::int64_t size);
  void clear();
};

}  // namespace tramo
