// convert: a system file translated into the other form, as vtbtool
// convert does.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "format/translate_file.h"
#include "platform/publication/path_publication.h"
#include "platform/publication/publication.h"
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
  // As vtbtool judges a source: with a target form, a file valid in the
  // other form is read as that form whatever its first bytes hold.
  const std::optional<FileVariant> asked = to.is_none() ? std::nullopt : std::optional(formArgument(to, "to"));
  const auto other = [](FileVariant form) { return form == FileVariant::pc ? FileVariant::mac : FileVariant::pc; };
  FileVariant form;
  // Kept open: the translation reads the file judged, through its descriptor.
  SystemFileReader reader;
  {
    ReaderProblem problem;
    {
      py::gil_scoped_release unlocked;
      problem = openSystemFile(reader, source, asked ? std::optional(other(*asked)) : std::nullopt);
    }
    if (problem.hostError) raiseHostError(problem.hostError, source);
    if (!problem.invalid.empty() && asked) {
      SystemFileReader inTarget;
      ReaderProblem there;
      {
        py::gil_scoped_release unlocked;
        there = openSystemFile(inTarget, source, asked);
      }
      if (there.ok())
        raiseAbout(PyExc_ValueError, source,
                   std::string(" is already in ") + (*asked == FileVariant::pc ? "PC" : "Macintosh") + " form");
    }
    if (problem.invalid == validInBothReason) raiseInvalid(source, problem.invalid + "; give to=\"pc\" or to=\"mac\"");
    if (!problem.invalid.empty()) raiseInvalid(source, problem.invalid);
    form = reader.form;
  }
  destination = destinationFor(source, destination);
  if (sameFile(source, destination))
    raiseAbout(PyExc_ValueError, destination, ": the output would be the source itself");
  // Read only, through the descriptor it was judged by (or, without /proc,
  // its real path), and measured before and after: a file changed meanwhile
  // is not published.
  struct stat sourceStatus {};
  if (::fstat(reader.hostFd, &sourceStatus) != 0) raiseHostError(errno, source);
  const SourceAccess sourceAccess = sourceAccessOf(reader.hostFd);
  const std::string sourceEntry = "/proc/self/fd/" + std::to_string(reader.hostFd);
  const std::string sourceHost = ::access(sourceEntry.c_str(), F_OK) == 0 ? sourceEntry : realPathOf(source);
  FileTranslation translation;
  bool changed = false;
  // The translation runs without the interpreter's lock, which it takes
  // back every few milliseconds to look for Ctrl-C: a KeyboardInterrupt then
  // stops it, and nothing is published.
  struct Interrupted {};
  auto interrupted = [] {
    py::gil_scoped_acquire locked;
    return PyErr_CheckSignals() != 0;
  };
  auto work = std::make_unique<TranslationWork>();
  TranslationHooks hooks;
  auto lookedAt = std::chrono::steady_clock::now();
  hooks.beforeCase = [&](std::int64_t, std::int64_t, std::int64_t) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lookedAt < std::chrono::milliseconds(20)) return;
    lookedAt = now;
    if (interrupted()) throw Interrupted{};
  };
  PublishResult published;
  try {
    published = publishFile(destination, overwrite, &sourceAccess, [&](Dos& dos, const std::string& dosName) {
      auto sourceDos = dosPathOfHost(dos, sourceHost);
      if (!sourceDos) return dosFileNotFound;
      py::gil_scoped_release unlocked;
      translation = translateWholeFile(dos, form, *sourceDos, dosName, *work, hooks);
      // A Ctrl-C that came after the last look still keeps the file unnamed.
      if (interrupted()) throw Interrupted{};
      if (translation.failedStep != TranslationStep::none)
        return translation.ioResult ? translation.ioResult : dosReadError;
      if (int error = sourceStillSame(reader)) {
        changed = error == sourceChanged;
        return dosReadError;
      }
      return 0;
    });
  } catch (const Interrupted&) {
    throw py::error_already_set();
  }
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
  if (const std::string missing = becameMissingNotice(form, translation.becameMissing); !missing.empty())
    warnAbout(PyExc_RuntimeWarning, source, ": " + missing);
  return translation.casesWritten;
}

}  // namespace tramo::python
