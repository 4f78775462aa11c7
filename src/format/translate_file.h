// The case loop of a translation, and the whole-file translation on top of
// it that the transfer session, the command-line tool, the Python module and
// the benchmark share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "format/system_file.h"
#include "platform/dos/dos.h"

namespace tramo {

// Go on, stop this file, or stop the whole session: what the caller decides
// after each case, and what a stop request answers.
enum class AfterCase { keepGoing, stopFile, stopSession };

struct CaseLoopResult {
  std::int64_t casesWritten = 0;
  int ioResult = 0;          // the failed transfer's I/O result; the destination was cut back to whole cases
  bool sourceEnded = false;  // the source ended inside a case: the cases before it are kept
  AfterCase stop = AfterCase::keepGoing;  // how the caller stopped the loop, if it did
  // Data values the translation made the target form's missing-value marker
  // (values equal to it once reversed), in the cases written.
  std::int64_t becameMissing = 0;
};

// The outcome of handling one case that was read.
struct CaseStep {
  int ioResult = 0;  // a failed transfer ends the loop
  AfterCase next = AfterCase::keepGoing;
};

// Reads cases from the source's position on while at least two bytes of the
// source remain (so the trailer byte that ends a PC-form source is never read
// as data). A shape without data bytes has no cases. `beforeCase(caseNumber,
// position)` runs before each case with the source position before it is
// read; `onCase(caseNumber)` runs with each whole case in the buffer.
template <class BeforeCase, class OnCase>
[[nodiscard]] CaseLoopResult readCases(Dos& dos, FileVariant source, DosFile& sourceFile, const RecordShape& shape,
                                       std::int64_t sourceSize, CaseBuffer& buffer, BeforeCase&& beforeCase,
                                       OnCase&& onCase) {
  CaseLoopResult result;
  if (shape.empty()) return result;
  for (;;) {
    std::int64_t position = sourceFile.position;
    if (position + 1 >= sourceSize) break;
    beforeCase(result.casesWritten + 1, position);
    CaseResult read = source == FileVariant::pc ? readPcCase(dos, sourceFile, shape, buffer)
                                                : readMacCase(dos, sourceFile, shape, buffer);
    result.sourceEnded = read.sourceEnded;
    result.ioResult = read.ioResult;
    if (read.sourceEnded || read.ioResult != 0) break;
    CaseStep step = onCase(result.casesWritten + 1);
    if (step.ioResult != 0) {
      result.ioResult = step.ioResult;
      break;
    }
    ++result.casesWritten;
    if (step.next != AfterCase::keepGoing) {
      result.stop = step.next;
      break;
    }
  }
  return result;
}

// The bytes one case of this shape occupies in the form a source of
// `source` form is translated into.
inline std::int64_t targetRecordLength(FileVariant source, const RecordShape& shape) {
  return shape.length(source == FileVariant::pc ? FileVariant::mac : FileVariant::pc);
}

// Leaves a destination with its header and whole cases only: cuts it at the
// end of case `cases` (cases begin at `casesStart`), or, when the host lost
// bytes before that, at the end of the last case that arrived whole.
// Outcomes are read and dropped: the caller is already failing.
void cutToWholeCases(Dos& dos, DosFile& file, std::int64_t casesStart, std::int64_t recordLength, std::int64_t cases);

// Translates cases as readCases reads them, appending each in the other form
// to the destination. A failed write never leaves half a case behind: the
// destination is cut back to the end of its last whole case.
//
// The caller looks at the cases through three hooks, and the loop takes
// cases in runs between two of its looks:
// - `quietCases()`: how many cases from now on are sure to be followed by
//   keepGoing (a key check that will answer "no key" without asking). The
//   next run is at most one longer: only its last case is looked at.
// - `beforeCase(caseNumber, position)`: before the last case of each run,
//   with the source position before that case. A caller that shows only the
//   latest case (the progress) sees what it would see from a call per case.
// - `afterCases(caseNumber, cases)`: after a run of `cases` whole cases that
//   ends with case `caseNumber`; it stands for the looks after each of them,
//   all but the last of which were quiet, and may stop the loop.
// A run ends early at a buffer's end; a case that does not lie whole in the
// source's buffer, with room for its translation in the destination's, goes
// alone through the CaseBuffer.
template <class BeforeCase, class QuietCases, class AfterCases>
[[nodiscard]] CaseLoopResult translateCases(Dos& dos, FileVariant source, DosFile& sourceFile, DosFile& destinationFile,
                                            const RecordShape& shape, std::int64_t sourceSize, CaseBuffer& buffer,
                                            BeforeCase&& beforeCase, QuietCases&& quietCases, AfterCases&& afterCases) {
  CaseLoopResult result;
  if (shape.empty()) return result;
  const FileVariant target = source == FileVariant::pc ? FileVariant::mac : FileVariant::pc;
  const std::int64_t inLength = shape.length(source), outLength = shape.length(target);
  const std::int64_t casesStart = destinationFile.position;
  for (;;) {
    const std::int64_t position = sourceFile.position;
    if (position + 1 >= sourceSize) break;
    // Records that lie whole in the source's buffer and within the length
    // measured, with room for their translations in the destination's.
    const std::uint8_t* in = bufferedInput(dos, sourceFile, static_cast<std::size_t>(inLength));
    std::uint8_t* out = in ? bufferedOutput(dos, destinationFile, static_cast<std::size_t>(outLength)) : nullptr;
    if (out != nullptr) [[likely]] {
      const std::int64_t inBuffer =
          static_cast<std::int64_t>(sourceFile.bufferLength) - (position - sourceFile.bufferStart);
      std::int64_t batch = std::min(inBuffer, sourceSize - position) / inLength;
      batch = std::min<std::int64_t>(
          batch, static_cast<std::int64_t>(dosBufferSize - destinationFile.bufferLength) / outLength);
      const bool moved = batch > 0;
      while (batch > 0) {
        const std::int64_t quiet = quietCases();
        const std::int64_t run = quiet >= batch ? batch : std::max<std::int64_t>(0, quiet) + 1;
        beforeCase(result.casesWritten + run, sourceFile.position + (run - 1) * inLength);
        result.becameMissing += countBecomingMissing(source, shape, in, run);
        translateRecords(source, shape, in, out, run);
        in += run * inLength;
        out += run * outLength;
        takeBufferedInput(dos, sourceFile, static_cast<std::size_t>(run * inLength));
        putBufferedOutput(dos, destinationFile, static_cast<std::size_t>(run * outLength));
        result.casesWritten += run;
        batch -= run;
        AfterCase next = afterCases(result.casesWritten, run);
        if (next != AfterCase::keepGoing) {
          result.stop = next;
          return result;
        }
      }
      if (moved) continue;
    }
    beforeCase(result.casesWritten + 1, position);
    CaseResult one = translateCase(dos, source, sourceFile, destinationFile, shape, buffer);
    result.sourceEnded = one.sourceEnded;
    if (one.sourceEnded) break;
    if (one.ioResult != 0) {
      // Nothing half written stays behind; after a failed read the cases
      // still buffered go out now, so that a full disk cannot leave half a
      // case when the program then ends.
      cutToWholeCases(dos, destinationFile, casesStart, outLength, result.casesWritten);
      result.ioResult = one.ioResult;
      break;
    }
    ++result.casesWritten;
    result.becameMissing += one.becameMissing;
    AfterCase next = afterCases(result.casesWritten, 1);
    if (next != AfterCase::keepGoing) {
      result.stop = next;
      break;
    }
  }
  return result;
}

// Which step of a whole-file translation failed.
enum class TranslationStep {
  none,
  openSource,
  measureSource,
  readHeader,
  writeHeader,
  reopenSource,
  openDestination,
  cases,
  trailer,
  close
};

struct FileTranslation {
  TranslationStep failedStep = TranslationStep::none;
  int ioResult = 0;
  std::int64_t casesWritten = 0;
  bool sourceEnded = false;
  AfterCase stop = AfterCase::keepGoing;  // how the caller stopped the case loop, if it did
  // Data values that became the target form's missing-value marker.
  std::int64_t becameMissing = 0;
  // openDestination: after its header the destination was not the length
  // written (another writer, a host that ignored the truncation); it was
  // left as it was found.
  bool destinationChanged = false;
  // writeHeader: the part of a header that was written could not be
  // removed; the file was emptied instead.
  bool headerLeftEmpty = false;
};

// What a whole-file translation works in, allocated once for many files:
// no step of a translation allocates.
struct TranslationWork {
  SystemFileHeader header;
  CaseBuffer buffer;
};

// What a caller adds to a whole-file translation: looks between its steps and
// at its cases. Every member may be left empty. An exception thrown by a hook
// goes through, the destination first cut back to whole cases.
struct TranslationHooks {
  // The source was measured; its header is judged again next.
  std::function<void()> sourceMeasured;
  // The header passed again; the destination's header is written next.
  std::function<void()> headerJudged;
  // The source stands where its cases begin; the destination is opened next.
  std::function<void()> sourceReopened;
  // The case loop's looks, as translateCases describes them. Without
  // quietCases every case is quiet; without afterCases the loop never stops.
  std::function<void(std::int64_t caseNumber, std::int64_t position, std::int64_t sourceSize)> beforeCase;
  std::function<std::int64_t()> quietCases;
  std::function<AfterCase(std::int64_t caseNumber, std::int64_t cases)> afterCases;
  // The case loop ended without a failure (outcome.stop says whether the
  // caller stopped it); the trailer and the closes come next.
  std::function<void(const FileTranslation& outcome)> casesEnded;
};

// Translates one file into a file of the other form, step by step: opens and
// measures the source, judges its header again, writes the destination's
// header, reopens the source where its cases begin, opens the destination at
// the end of its header, runs the case loop, then writes the trailer byte of
// a PC destination (not after stopSession), closes the source and settles and
// closes the destination. The caller has already settled that the
// destination may be written (it is neither the source nor a file to keep).
//
// The first failed step ends the translation; the destination then holds its
// header and whole cases only (cut back to them whatever failed after the
// header). A full disk that shows only when the last bytes go out is seen
// before the destination is closed, while it can still be cut.
[[nodiscard]] FileTranslation translateWholeFile(Dos& dos, FileVariant source, std::string_view sourceName,
                                                 std::string_view destinationName, TranslationWork& work,
                                                 const TranslationHooks& hooks = {});

// What a conversion says of the data values that became missing values
// (FileTranslation::becameMissing) in the target form; empty for none.
std::string becameMissingNotice(FileVariant source, std::int64_t count);

// translateWholeFile for callers without a screen.
// `progress(position, size)` is called now and then with the source position.
[[nodiscard]] FileTranslation translateFile(Dos& dos, FileVariant source, std::string_view sourceName,
                                            std::string_view destinationName,
                                            const std::function<void(std::int64_t, std::int64_t)>& progress = {});

}  // namespace tramo
