/*
 * Notes the inputs whose output exists already and prints the closing counts of a run. Failures
 * are not counted as they happen: they are what remains of the inputs after the exported and the
 * skipped.
 */
#include "vtbtool/export_tally.h"

#include <fcntl.h>

#include "vtbtool/stop.h"

namespace tramo {

bool skipsExisting(Tool& tool, const std::string& argument, const OutputDirectory* directory, const std::string& path,
                   const std::string& name, ExportTally& tally) {
  if (argument == "-" || (!directory && path.empty())) return false;
  const bool there =
      directory ? outputAlreadyThere(directory->fd, name, argument) : outputAlreadyThere(AT_FDCWD, path, argument);
  if (!there) return false;
  if (!tool.quiet)
    notice(tool, directory ? directory->path + (directory->path.ends_with('/') ? "" : "/") + name : path,
           "exists; skipped (--skip-existing)");
  ++tally.skipped;
  return true;
}

void printExportSummary(Tool& tool, const ExportTally& tally, std::size_t inputs) {
  if (tool.quiet || runStopping()) return;
  // A table on standard output is exported only once it is written out.
  ExportTally counted = tally;
  if (!flushOutput(tool.out)) counted.exported = 0, counted.cases = 0;
  // Of 5 inputs with 3 exported and 1 skipped, 1 failed; had the flush above failed, exported
  // would be 0 and 4 would count as failed.
  const long long failed = static_cast<long long>(inputs) - counted.exported - counted.skipped;
  std::fprintf(tool.err, "%d exported, %d skipped, %lld failed, %lld cases\n", counted.exported, counted.skipped,
               failed < 0 ? 0 : failed, static_cast<long long>(counted.cases));
}

}  // namespace tramo
