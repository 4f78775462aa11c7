#include "format/translate_file.h"

#include <algorithm>
#include <limits>

namespace tramo {

void cutToWholeCases(Dos& dos, DosFile& file, std::int64_t casesStart, std::int64_t recordLength, std::int64_t cases) {
  std::int64_t end = casesStart + cases * recordLength;
  truncateFile(dos, file, end);
  (void)ioResult(dos);  // a cut that failed shows in the size measured next
  std::int64_t size = fileSize(dos, file);
  if (ioResult(dos) != 0 || size >= end || recordLength <= 0) return;
  std::int64_t arrived = std::max<std::int64_t>(0, size - casesStart) / recordLength;
  truncateFile(dos, file, casesStart + arrived * recordLength);
  (void)ioResult(dos);  // nothing better is left to do
}

FileTranslation translateFile(Dos& dos, FileVariant source, std::string_view sourceName,
                              std::string_view destinationName,
                              const std::function<void(std::int64_t, std::int64_t)>& progress) {
  FileTranslation outcome;
  auto failed = [&](TranslationStep step, int code) {
    outcome.failedStep = step;
    outcome.ioResult = code;
    return outcome;
  };
  DosFile sourceFile;
  openExisting(dos, sourceFile, sourceName);
  if (int code = ioResult(dos)) return failed(TranslationStep::openSource, code);
  std::int64_t sourceSize = fileSize(dos, sourceFile);
  if (int code = ioResult(dos)) return failed(TranslationStep::measureSource, code);
  closeFile(dos, sourceFile);
  if (int code = ioResult(dos)) return failed(TranslationStep::measureSource, code);

  SystemFileHeader header;
  // The file may have changed since it was judged valid: judge it again.
  if (!headerProblem(dos, source, sourceName, header).empty()) return failed(TranslationStep::readHeader, 0);
  int written = source == FileVariant::pc ? writeMacHeader(dos, destinationName, header)
                                          : writePcHeader(dos, destinationName, header);
  if (written != 0) return failed(TranslationStep::writeHeader, written);

  openExisting(dos, sourceFile, sourceName);
  if (int code = ioResult(dos)) return failed(TranslationStep::reopenSource, code);
  seekTo(dos, sourceFile, headerLength(source, header));
  if (int code = ioResult(dos)) return failed(TranslationStep::reopenSource, code);
  DosFile destinationFile;
  openExisting(dos, destinationFile, destinationName);
  if (int code = ioResult(dos)) return failed(TranslationStep::openDestination, code);
  std::int64_t end = fileSize(dos, destinationFile);
  if (int code = ioResult(dos)) return failed(TranslationStep::openDestination, code);
  seekTo(dos, destinationFile, end);
  if (int code = ioResult(dos)) return failed(TranslationStep::openDestination, code);

  CaseBuffer buffer;
  // No one looks between cases: the runs are as long as the buffers allow,
  // and the progress is told at most once per 65536 cases.
  std::int64_t toldAt = -65536;
  CaseLoopResult cases = translateCases(
      dos, source, sourceFile, destinationFile, recordShapeOf(header), sourceSize, buffer,
      [&](std::int64_t caseNumber, std::int64_t position) {
        if (!progress || caseNumber - toldAt < 65536) return;
        toldAt = caseNumber;
        progress(position, sourceSize);
      },
      [] { return std::numeric_limits<std::int64_t>::max(); },
      [](std::int64_t, std::int64_t) { return AfterCase::keepGoing; });
  outcome.casesWritten = cases.casesWritten;
  outcome.sourceEnded = cases.sourceEnded;
  if (cases.ioResult != 0) return failed(TranslationStep::cases, cases.ioResult);

  if (source == FileVariant::mac) {
    writeBytes(dos, destinationFile, &fileTrailerByte, 1);
    if (int code = ioResult(dos)) return failed(TranslationStep::trailer, code);
  }
  closeFile(dos, sourceFile);
  if (int code = ioResult(dos)) return failed(TranslationStep::close, code);
  closeFile(dos, destinationFile);
  if (int code = ioResult(dos)) return failed(TranslationStep::close, code);
  return outcome;
}

}  // namespace tramo
