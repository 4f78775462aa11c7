// What a run of vtbtool export did, for its summary line, and the inputs
// --skip-existing counts as done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vtbtool/messages.h"
#include "vtbtool/outputs.h"

namespace tramo {

struct ExportTally {
  int exported = 0;
  int skipped = 0;
  std::int64_t cases = 0;
  void add(std::int64_t casesWritten) {
    ++exported;
    cases += casesWritten;
  }
  void merge(const ExportTally& other) {
    exported += other.exported;
    skipped += other.skipped;
    cases += other.cases;
  }
};

// With --skip-existing: whether the output of `argument` exists already,
// as `name` in `directory` or, without one, at `path`; if so it is counted
// as skipped and said so (unless quiet), and neither file is read.
bool skipsExisting(Tool& tool, const std::string& argument, const OutputDirectory* directory, const std::string& path,
                   const std::string& name, ExportTally& tally);

// "N exported, N skipped, N failed, N cases" on standard error, as convert
// prints its own; nothing when quiet or stopped by a signal. Every input
// neither exported nor skipped failed.
void printExportSummary(Tool& tool, const ExportTally& tally, std::size_t inputs);

}  // namespace tramo
