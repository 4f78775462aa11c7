// What the translation benchmarks share: the workloads, a measurement in a
// child process of its own, the Macintosh-form sources and a whole session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "format/system_file.h"

namespace tramo::bench {

struct Workload {
  std::string name;
  int numeric;
  int character;
  int precision;
  std::int64_t cases;
};

struct Measurement {
  double seconds = 0;
  long peakKib = 0;
  bool ok = false;
};

// How many times each measurement is taken; the median time is reported.
extern int repeats;

// Runs `work` in a child process; its time and peak resident memory.
Measurement measureOnce(const std::function<bool()>& work);
// A Macintosh-form file of the workload's cases, every 97th numeric value
// the missing-value marker.
bool writeMacSource(const std::filesystem::path& path, const Workload& w);
// A whole transfer session on the scripted console over the files of
// `sourceDirectory` that `sourceName` matches.
bool fullSession(const std::filesystem::path& root, const std::string& sourceDirectory,
                 const std::string& destinationDirectory, const std::string& sourceName, FileVariant source);
// One session over `count` small files against the floor of publishing
// the same outputs with the same guarantee.
bool runManyFiles(const std::filesystem::path& dir, int count);

}  // namespace tramo::bench
