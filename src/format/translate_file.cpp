#include "format/translate_file.h"

#include <algorithm>
#include <limits>
#include <memory>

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

namespace {

// The two open files of a translation and where the destination's cases lie.
struct OpenFiles {
  DosFile source;
  DosFile destination;
  std::int64_t casesStart = 0;    // the end of the destination's header
  std::int64_t recordLength = 0;  // one case in the target form, framing included
};

// The destination's bytes go to the disk when its buffer is handed over,
// which for most files is at the close, and a full disk shows only there.
// The buffer is handed over while the file is still open, so that a loss is
// seen by its size and can still be cut back to whole cases.
int settleDestination(Dos& dos, OpenFiles& files, std::int64_t cases, bool withTrailer) {
  const std::int64_t expected = files.casesStart + cases * files.recordLength + (withTrailer ? 1 : 0);
  flushFile(dos, files.destination);
  if (int code = ioResult(dos)) return code;
  const std::int64_t size = fileSize(dos, files.destination);
  if (int code = ioResult(dos)) return code;
  return size < expected ? dosWriteError : 0;
}

}  // namespace

FileTranslation translateWholeFile(Dos& dos, FileVariant source, std::string_view sourceName,
                                   std::string_view destinationName, TranslationWork& work,
                                   const TranslationHooks& hooks) {
  const FileVariant target = source == FileVariant::pc ? FileVariant::mac : FileVariant::pc;
  FileTranslation outcome;
  auto failed = [&](TranslationStep step, int code) {
    outcome.failedStep = step;
    outcome.ioResult = code;
    return outcome;
  };
  OpenFiles files;
  // After the header: the destination keeps it and whole cases only.
  auto destinationFailed = [&](TranslationStep step, int code) {
    cutToWholeCases(dos, files.destination, files.casesStart, files.recordLength, outcome.casesWritten);
    return failed(step, code);
  };

  openExisting(dos, files.source, sourceName);
  if (int code = ioResult(dos)) return failed(TranslationStep::openSource, code);
  const std::int64_t sourceSize = fileSize(dos, files.source);
  if (int code = ioResult(dos)) return failed(TranslationStep::measureSource, code);
  closeFile(dos, files.source);
  if (int code = ioResult(dos)) return failed(TranslationStep::measureSource, code);
  if (hooks.sourceMeasured) hooks.sourceMeasured();

  // The file may have changed since it was judged valid, and the case loop
  // relies on what that judgement checked: it must pass again.
  SystemFileHeader& header = work.header;
  if (!headerProblem(dos, source, sourceName, header).empty()) return failed(TranslationStep::readHeader, 0);
  if (hooks.headerJudged) hooks.headerJudged();
  // The buffers of both files come before the destination is changed:
  // memory that runs out leaves it as it was.
  files.source.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(dosBufferSize);
  files.destination.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(dosBufferSize);
  HeaderWrite written;
  int code = target == FileVariant::mac ? writeMacHeader(dos, destinationName, header, &written)
                                        : writePcHeader(dos, destinationName, header, &written);
  if (code != 0) {
    outcome.headerLeftEmpty = written.leftEmpty;
    return failed(TranslationStep::writeHeader, code);
  }

  openExisting(dos, files.source, sourceName);
  if (int code = ioResult(dos)) return failed(TranslationStep::reopenSource, code);
  seekTo(dos, files.source, headerLength(source, header));
  if (int code = ioResult(dos)) return failed(TranslationStep::reopenSource, code);
  if (hooks.sourceReopened) hooks.sourceReopened();

  // The cases begin where the header that was written ends. A destination of
  // another length is not the file just written: nothing is appended to it.
  openExisting(dos, files.destination, destinationName);
  if (int code = ioResult(dos)) return failed(TranslationStep::openDestination, code);
  const std::int64_t end = fileSize(dos, files.destination);
  if (int code = ioResult(dos)) return failed(TranslationStep::openDestination, code);
  if (end != written.length) {
    outcome.destinationChanged = true;
    return failed(TranslationStep::openDestination, 0);
  }
  files.casesStart = written.length;
  seekTo(dos, files.destination, files.casesStart);
  if (int code = ioResult(dos)) return failed(TranslationStep::openDestination, code);

  const RecordShape shape = recordShapeOf(header);
  files.recordLength = targetRecordLength(source, shape);
  CaseLoopResult cases;
  try {
    cases = translateCases(
        dos, source, files.source, files.destination, shape, sourceSize, work.buffer,
        [&](std::int64_t caseNumber, std::int64_t position) {
          if (hooks.beforeCase) hooks.beforeCase(caseNumber, position, sourceSize);
        },
        [&] { return hooks.quietCases ? hooks.quietCases() : std::numeric_limits<std::int64_t>::max(); },
        [&](std::int64_t caseNumber, std::int64_t run) {
          outcome.casesWritten = caseNumber;
          return hooks.afterCases ? hooks.afterCases(caseNumber, run) : AfterCase::keepGoing;
        });
  } catch (...) {
    // The program ends from a hook (a signal noticed at a key check): the
    // destination keeps whole cases only, even when the disk fills while
    // its last bytes go out.
    cutToWholeCases(dos, files.destination, files.casesStart, files.recordLength, outcome.casesWritten);
    throw;
  }
  outcome.casesWritten = cases.casesWritten;
  outcome.sourceEnded = cases.sourceEnded;
  outcome.becameMissing = cases.becameMissing;
  outcome.stop = cases.stop;
  // The loop has cut the destination back to whole cases already.
  if (cases.ioResult != 0) return failed(TranslationStep::cases, cases.ioResult);
  if (hooks.casesEnded) hooks.casesEnded(outcome);

  // After a stop of the whole session the destination keeps its header and
  // the cases so far, without the trailer.
  const bool withTrailer = target == FileVariant::pc && cases.stop != AfterCase::stopSession;
  if (withTrailer) {
    writeBytes(dos, files.destination, &fileTrailerByte, 1);
    if (int code = ioResult(dos)) return destinationFailed(TranslationStep::trailer, code);
  }
  closeFile(dos, files.source);
  if (int code = ioResult(dos)) return destinationFailed(TranslationStep::close, code);
  if (int code = settleDestination(dos, files, outcome.casesWritten, withTrailer))
    return destinationFailed(TranslationStep::close, code);
  closeFile(dos, files.destination);
  if (int code = ioResult(dos)) return failed(TranslationStep::close, code);
  return outcome;
}

FileTranslation translateFile(Dos& dos, FileVariant source, std::string_view sourceName,
                              std::string_view destinationName,
                              const std::function<void(std::int64_t, std::int64_t)>& progress) {
  // Allocated here, before anything is written.
  auto work = std::make_unique<TranslationWork>();
  TranslationHooks hooks;
  // No one looks between cases: the runs are as long as the buffers allow,
  // and the progress is told at most once per 65536 cases.
  std::int64_t toldAt = -65536;
  if (progress)
    hooks.beforeCase = [&](std::int64_t caseNumber, std::int64_t position, std::int64_t sourceSize) {
      if (caseNumber - toldAt < 65536) return;
      toldAt = caseNumber;
      progress(position, sourceSize);
    };
  return translateWholeFile(dos, source, sourceName, destinationName, *work, hooks);
}

std::string becameMissingNotice(FileVariant source, std::int64_t count) {
  if (count == 0) return {};
  const char* target = source == FileVariant::pc ? "Macintosh" : "PC";
  return std::to_string(count) + (count == 1 ? " data value is" : " data values are") + " the " + target +
         " form's missing-value marker once translated, and read" + (count == 1 ? "s" : "") + " as missing there";
}

}  // namespace tramo
