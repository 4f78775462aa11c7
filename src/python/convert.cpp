// convert: a system file translated into the other form, as vtbtool
// convert does.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "format/translate_file.h"
#include "platform/publication.h"
#include "python/publish.h"
#include "python/vortab_internal.h"

namespace tramo::python {

namespace {

std::string realPathOf(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) raiseHostError(errno, path);
  std::string text = resolved;
  std::free(resolved);
  return text;
}

}  // namespace

std::int64_t convertFile(const py::object& sourcePath, const py::object& destinationPath, const py::object& to,
                         bool overwrite) {
  const std::string source = pathText(sourcePath);
  std::string destination = pathText(destinationPath);
  FileVariant form;
  {
    auto reader = openOrRaise(source);
    form = reader->form;
  }
  const FileVariant target =
      to.is_none() ? (form == FileVariant::pc ? FileVariant::mac : FileVariant::pc) : formArgument(to, "to");
  if (target == form)
    raiseAbout(PyExc_ValueError, source,
               std::string(" is already in ") + (form == FileVariant::pc ? "PC" : "Macintosh") + " form");
  destination = destinationFor(source, destination);
  if (sameFile(source, destination))
    raiseAbout(PyExc_ValueError, destination, ": the output would be the source itself");
  // Read only, through the descriptor (or, without /proc, its real path),
  // and measured before and after: a file changed meanwhile is not published.
  const std::string sourceHost = realPathOf(source);
  int sourceFd = -1;
  if (int error = openSourceReadOnly(sourceHost, sourceFd)) raiseHostError(error, source);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{sourceFd};
  SourceFingerprint fingerprint;
  if (int error = takeFingerprint(sourceFd, fingerprint)) raiseHostError(error, source);
  struct stat sourceStatus {};
  if (::fstat(sourceFd, &sourceStatus) != 0) raiseHostError(errno, source);
  const mode_t sourceMode = sourceStatus.st_mode;
  const std::string sourceEntry = "/proc/self/fd/" + std::to_string(sourceFd);
  const bool byDescriptor = ::access(sourceEntry.c_str(), F_OK) == 0;
  FileTranslation translation;
  bool changed = false;
  PublishResult published = publishFile(destination, overwrite, &sourceMode, [&](Dos& dos, const std::string& dosName) {
    auto sourceDos = dosPathOfHost(dos, byDescriptor ? sourceEntry : sourceHost);
    if (!sourceDos) return dosFileNotFound;
    py::gil_scoped_release unlocked;
    translation = translateFile(dos, form, *sourceDos, dosName);
    if (translation.failedStep != TranslationStep::none)
      return translation.ioResult ? translation.ioResult : dosReadError;
    if (int error = compareFingerprint(sourceFd, fingerprint)) {
      changed = error == sourceChanged;
      return dosReadError;
    }
    return 0;
  });
  if (changed) raiseInvalid(source, "changed while it was read");
  raiseIfFailed(published);
  switch (translation.failedStep) {
    case TranslationStep::none:
      break;
    case TranslationStep::readHeader:
      raiseInvalid(source, "the header no longer reads completely");
    case TranslationStep::openSource:
    case TranslationStep::measureSource:
    case TranslationStep::reopenSource:
      raiseHostError(errnoForDosCode(translation.ioResult), source);
    default:
      raiseHostError(errnoForDosCode(translation.ioResult), destination);
  }
  if (translation.sourceEnded)
    warnAbout(PyExc_RuntimeWarning, source,
              ": ends inside a case; the " + std::to_string(translation.casesWritten) +
                  " whole cases before it were written");
  return translation.casesWritten;
}

}  // namespace tramo::python
