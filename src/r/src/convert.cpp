// convert_vtb: a system file translated into the other form, published
// whole or not at all.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "format/translate_file.h"
#include "platform/publication/path_publication.h"
#include "vortab_r.h"

namespace tramo::r {

// The file a translation writes into `directory`, with the source's name;
// returns its path.
SEXP convertFile(SEXP file, SEXP directoryValue, SEXP overwriteValue) {
  const std::string source = pathArgument(file, "file");
  const std::string directory = pathArgument(directoryValue, "dir");
  // NA counts as false here, so only a plain TRUE replaces an existing file.
  const bool overwrite = Rf_asLogical(overwriteValue) == TRUE;
  // Kept open: the translation reads the file judged, through its
  // descriptor, and its measure tells a change made meanwhile.
  auto reader = openOrStop(source, std::nullopt);
  const FileVariant form = reader->form;
  std::error_code error;
  // error stays clear when the path exists but is something other than a directory; ENOTDIR then
  // gives the reason.
  if (!std::filesystem::is_directory(directory, error)) stopHost(error ? error.value() : ENOTDIR, directory);
  const std::string destination =
      (std::filesystem::path(directory) / std::filesystem::path(source).filename()).string();
  // The output keeps the source's file name, so naming the source's own directory leads here.
  if (sameFile(source, destination)) stopUsage(destination + ": the output would be the source itself");
  // The output takes the source's permission bits, as vtbtool's does.
  struct stat sourceStatus {};
  if (::fstat(reader->hostFd, &sourceStatus) != 0) stopHost(errno, source);
  const SourceAccess sourceAccess = sourceAccessOf(reader->hostFd);
  // This path leads to the descriptor already open, so a rename over the source does not change
  // which file is translated. Where /proc is absent, the resolved path is used instead.
  std::string sourceHost = "/proc/self/fd/" + std::to_string(reader->hostFd);
  if (::access(sourceHost.c_str(), F_OK) != 0) {
    char* resolved = ::realpath(source.c_str(), nullptr);
    if (!resolved) stopHost(errno, source);
    sourceHost = resolved;
    std::free(resolved);
  }

  FileTranslation translation;
  bool interrupted = false;
  bool changed = false;
  auto work = std::make_unique<TranslationWork>();
  TranslationHooks hooks;
  std::int64_t lookedAt = 0;
  hooks.afterCases = [&](std::int64_t caseNumber, std::int64_t) {
    // interruptPending is asked at most once in 4096 cases. It returns instead of jumping, so the
    // flag is set, the translation stops, and the R condition is raised only after publishOrStop.
    if (caseNumber - lookedAt < 4096) return AfterCase::keepGoing;
    lookedAt = caseNumber;
    if (!interruptPending()) return AfterCase::keepGoing;
    interrupted = true;
    return AfterCase::stopSession;
  };
  publishOrStop(destination, overwrite, &sourceAccess, [&](Dos& dos, const std::string& dosName) {
    auto sourceDos = dosPathOfHost(dos, sourceHost);
    if (!sourceDos) return dosFileNotFound;
    translation = translateWholeFile(dos, form, *sourceDos, dosName, *work, hooks);
    // -1 keeps the file from being published; the reason is in interrupted or changed, read after
    // publishOrStop.
    if (interrupted) return -1;
    // A step may fail without an I/O code. Since 0 would mean success, dosReadError takes its
    // place.
    if (translation.failedStep != TranslationStep::none)
      return translation.ioResult ? translation.ioResult : dosReadError;
    // A source another program changed meanwhile is not published.
    if (int same = sourceStillSame(*reader)) {
      changed = same == sourceChanged;
      return changed ? -1 : dosReadError;
    }
    return 0;
  });
  if (interrupted) stopInterrupted();
  if (changed) stopInvalid(source, "changed while it was read");
  switch (translation.failedStep) {
    case TranslationStep::none:
      break;
    case TranslationStep::readHeader:
      // The stop functions throw, so no case runs into the next. Failures of the steps on the
      // source name the source, the remaining ones the destination.
      stopInvalid(source, "the header no longer reads completely");
    case TranslationStep::openSource:
    case TranslationStep::measureSource:
    case TranslationStep::reopenSource:
      stopHost(errnoForDosCode(translation.ioResult), source);
    default:
      stopHost(errnoForDosCode(translation.ioResult), destination);
  }
  reader.reset();
  work.reset();
  const std::string notice = becameMissingNotice(form, translation.becameMissing);
  SEXP out = R_NilValue;
  withRJumps([&] {
    out = PROTECT(Rf_mkString(destination.c_str()));
    // Stored as a double because an R integer has 32 bits and the case count may be larger.
    Rf_setAttrib(out, Rf_install("cases"), Rf_ScalarReal(static_cast<double>(translation.casesWritten)));
    Rf_setAttrib(out, Rf_install("source_ended"), Rf_ScalarLogical(translation.sourceEnded));
    Rf_setAttrib(out, Rf_install("became_missing"), Rf_ScalarString(utf8Char(notice)));
    UNPROTECT(1);
  });
  return out;
}

}  // namespace tramo::r
