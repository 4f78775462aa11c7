// The case loop of a translation, shared by the transfer session, the
// command-line tool and the benchmark, and a whole-file translation on top of
// it for callers without a screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "format/system_file.h"
#include "platform/dos.h"

namespace tramo {

// What the caller decides after each case.
enum class AfterCase { keepGoing, stopFile, stopSession };

struct CaseLoopResult {
  std::int64_t casesWritten = 0;
  int ioResult = 0;          // the failed transfer's I/O result; the destination was cut back to whole cases
  bool sourceEnded = false;  // the source ended inside a case: the cases before it are kept
  AfterCase stop = AfterCase::keepGoing;  // how the caller stopped the loop, if it did
};

// The outcome of handling one case that was read.
struct CaseStep {
  int ioResult = 0;  // a failed transfer ends the loop
  AfterCase next = AfterCase::keepGoing;
};

// Reads cases from the source's position on while at least two bytes of the
// source remain (so the trailer byte that ends a PC-form source is never read
// as data). A file without variables has no cases. `beforeCase(caseNumber,
// position)` runs before each case with the source position before it is
// read; `onCase(caseNumber)` runs with each whole case in the buffer.
template <class BeforeCase, class OnCase>
CaseLoopResult readCases(Dos& dos, FileVariant source, DosFile& sourceFile, const SystemFileHeader& header,
                         std::int64_t sourceSize, CaseBuffer& buffer, BeforeCase&& beforeCase, OnCase&& onCase) {
  CaseLoopResult result;
  if (header.variableCount == 0) return result;
  const int valueWidth = 4 * header.precision;
  for (;;) {
    std::int64_t position = sourceFile.position;
    if (position + 1 >= sourceSize) break;
    beforeCase(result.casesWritten + 1, position);
    CaseResult read = source == FileVariant::pc
                          ? readPcCase(dos, sourceFile, header.numericCount, header.characterCount, valueWidth, buffer)
                          : readMacCase(dos, sourceFile, header.numericCount, header.characterCount, valueWidth, buffer);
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

// The bytes one case occupies in the target form, framing included.
std::int64_t targetRecordLength(FileVariant source, const SystemFileHeader& header);

// Leaves a destination with its header and whole cases only: cuts it at the
// end of case `cases` (cases begin at `casesStart`), or, when the host lost
// bytes before that, at the end of the last case that arrived whole.
// Outcomes are read and dropped: the caller is already failing.
void cutToWholeCases(Dos& dos, DosFile& file, std::int64_t casesStart, std::int64_t recordLength,
                     std::int64_t cases);

// Translates cases as readCases reads them, appending each in the other form
// to the destination. `afterCase(caseNumber)` runs after each whole case has
// been written and may stop the loop. A failed write never leaves half a case
// behind: the destination is cut back to the end of its last whole case.
template <class BeforeCase, class AfterCaseCheck>
CaseLoopResult translateCases(Dos& dos, FileVariant source, DosFile& sourceFile, DosFile& destinationFile,
                              const SystemFileHeader& header, std::int64_t sourceSize, CaseBuffer& buffer,
                              BeforeCase&& beforeCase, AfterCaseCheck&& afterCase) {
  const int valueWidth = 4 * header.precision;
  const std::int64_t casesStart = destinationFile.position;
  CaseLoopResult result = readCases(
      dos, source, sourceFile, header, sourceSize, buffer, beforeCase, [&](std::int64_t caseNumber) {
        const int n = header.numericCount, c = header.characterCount;
        reverseValueBytes(buffer, valueWidth, n);
        substituteMissingValue(buffer, source, valueWidth, n);
        int written = source == FileVariant::pc ? writeMacCase(dos, destinationFile, n, c, valueWidth, buffer)
                                                : writePcCase(dos, destinationFile, n, c, valueWidth, buffer);
        if (written != 0) {
          cutToWholeCases(dos, destinationFile, casesStart, targetRecordLength(source, header), caseNumber - 1);
          return CaseStep{written, AfterCase::keepGoing};
        }
        return CaseStep{0, afterCase(caseNumber)};
      });
  return result;
}

// Which step of a whole-file translation failed.
enum class TranslationStep { none, openSource, measureSource, readHeader, writeHeader, reopenSource, openDestination,
                             cases, trailer, close };

struct FileTranslation {
  TranslationStep failedStep = TranslationStep::none;
  int ioResult = 0;
  std::int64_t casesWritten = 0;
  bool sourceEnded = false;
};

// Translates one file into a new file of the other form, as a transfer does
// but without a screen: header, every whole case, the trailer byte for a PC
// destination. The caller has already settled that the destination may be
// written (it is neither the source nor a file to keep).
// `progress(position, size)` is called now and then with the source position.
FileTranslation translateFile(Dos& dos, FileVariant source, std::string_view sourceName,
                              std::string_view destinationName,
                              const std::function<void(std::int64_t, std::int64_t)>& progress = {});

}  // namespace tramo
