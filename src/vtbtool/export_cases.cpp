/*
 * Gets the wanted cases of one source written as rows, by one of two paths. For a file it works
 * out a range of case numbers and leaves the reading to the workers; for a stream it reads the
 * cases itself and feeds the wanted ones to workers started beforehand. The outcome also tells
 * whether the source was read to its end or cut short by a limit or a stop.
 */
#include "vtbtool/export_cases.h"

#include <algorithm>

#include "format/case_stream.h"
#include "vtbtool/stop.h"

namespace tramo {

ExportOutcome exportCases(SourceFile& file, const Options& options, RowWorkers& workers, RowJob& job, ProgressBar& bar,
                          RowRun& run, std::string& problem) {
  ExportOutcome outcome;
  const RecordShape shape = recordShapeOf(file.header);
  const std::int64_t first = headerLength(file.form, file.header);
  const std::int64_t length = shape.length(file.form);
  // With offset 10 and limit 5 this is 15: cases 11 to 15 are exported.
  const std::int64_t end = options.limit ? options.offset + *options.limit : INT64_MAX;
  // The stream path tests the end only after feeding a case, so without this a limit of 0 would
  // still export one.
  if (options.limit && *options.limit == 0) return outcome;
  job.form = file.form;
  job.shape = shape;
  if (!file.isStream) {
    const WholeCases whole = shape.empty() ? WholeCases{} : wholeCasesOf(file.form, first, length, file.size);
    job.fd = file.fd;
    job.casesStart = first;
    job.recordLength = length;
    // Both ends are held to the cases present: offset 100 with limit 5 in a file of 40 gives 40 to
    // 40, an empty range.
    job.firstCase = std::min(options.offset, whole.count);
    job.endCase = std::min(end, whole.count);
    job.lastShort = whole.lastShort;
    problem = writeFileRows(workers, job, run, [&](std::int64_t written) {
      bar.draw(first + (job.firstCase + written) * length, file.size);
    });
    if (!problem.empty()) return outcome;
    outcome.exported = run.casesWritten;
    // A limit that ends at or before the last whole case stops there.
    const bool stoppedByLimit = end <= whole.count;
    outcome.readToEnd = !stoppedByLimit && run.readError == 0;
    outcome.absoluteCases = stoppedByLimit ? end : whole.count;
    outcome.cases.sourceEnded = outcome.readToEnd && whole.cutInside;
    if (run.readError) outcome.cases.ioResult = dosReadError;
    outcome.readError = run.readError;
    return outcome;
  }
  if ((problem = startFedRows(workers, job)); !problem.empty()) return outcome;
  CaseBuffer buffer;
  CaseStream& stream = file.stream;
  std::int64_t counted = 0;
  outcome.cases = readStreamCases(stream, file.form, shape, buffer, [&](std::int64_t absolute) {
    if ((++counted & 255) == 0) bar.draw(stream.position, -1);
    outcome.absoluteCases = absolute;
    // Looked at before feeding, so the case in hand when a signal comes is not exported.
    if (stopSignal() != 0) return CaseStep{0, AfterCase::stopSession};
    if (absolute <= options.offset) return CaseStep{0, AfterCase::keepGoing};
    if (!feedRecord(workers, buffer.numericValues.data(), buffer.characterValues.data()))
      return CaseStep{dosWriteError, AfterCase::keepGoing};
    ++outcome.exported;
    return CaseStep{0, absolute >= end ? AfterCase::stopFile : AfterCase::keepGoing};
  });
  outcome.readError = stream.error;
  run = endFedRows(workers);
  outcome.readToEnd = outcome.cases.stop == AfterCase::keepGoing && outcome.cases.ioResult == 0;
  return outcome;
}

}  // namespace tramo
