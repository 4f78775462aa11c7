// The one progress line of a run with more than one job, on standard error
// when it is a terminal: files done of the total, bytes and the rate.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vtbtool/messages.h"

namespace tramo {

struct JobsProgress {
  std::FILE* err = nullptr;         // null: no line
  std::vector<std::int64_t> sizes;  // of each input, 0 for a stream
  std::int64_t totalBytes = 0;
  std::atomic<std::size_t> done{0};  // inputs worked through, in any order
  std::atomic<std::int64_t> bytes{0};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last{};
  std::size_t drawnDone = 0;
  bool shown = false;

  // From any job, when input `item` is worked through.
  void finished(std::size_t item);
  // From the printing thread: brings the line up to date, at most ten
  // times a second, and always once every input is done.
  void draw();
  // Takes the line away, before a message is printed.
  void clear();
};

// Sets `progress` up for `files` when `tool` prints one: not quiet, and
// standard error a terminal. Each file's size is its length now.
void setUpJobsProgress(const Tool& tool, const std::vector<std::string>& files, JobsProgress& progress);

}  // namespace tramo
