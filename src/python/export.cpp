// export: a system file as a Stata, SPSS or SAS transport file, written by
// the statfiles library, the same code as vtbtool export --format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/publication/path_publication.h"
#include "python/vortab_internal.h"
#include "statfiles/stat_files.h"

namespace tramo::python {

namespace {

std::string formatNames() { return "dta, sav, zsav, por or xpt"; }

}  // namespace

std::int64_t exportFile(const py::object& sourcePath, const py::object& outPath, const py::object& format,
                        const py::object& columns, const py::object& rowOffset, const py::object& rowLimit,
                        const py::object& encoding, bool overwrite, bool stream) {
  const std::string source = pathText(sourcePath);
  std::string out = pathText(outPath);
  std::optional<StatFormat> chosen;
  if (!format.is_none()) {
    const std::string name = utf8Of(format, "format");
    chosen = statFormatNamed(name.starts_with('.') ? name.substr(1) : name);
    if (!chosen) throw py::value_error("format takes " + formatNames() + ", not " + name);
  }
  struct stat entry {};
  if (::stat(out.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    if (!chosen) raiseAbout(PyExc_ValueError, out, " is a directory: format= names the kind of file to write into it");
    if (stream)
      raiseAbout(PyExc_ValueError, out, " is a directory, and a stream has no name to give its file: name the file");
    std::string base = source.substr(source.find_last_of('/') + 1);
    if (const std::size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.erase(dot);
    out += (out.ends_with('/') ? "" : "/") + base + statExtension(*chosen);
  }
  if (!chosen) chosen = statFormatOfPath(out);
  if (!chosen)
    raiseAbout(PyExc_ValueError, out, ": the extension names no format; give format= (" + formatNames() + ")");
  if (sameFile(source, out)) raiseAbout(PyExc_ValueError, out, ": the output would be the source itself");

  const ReadOptions options = readOptions(columns, rowOffset, rowLimit, encoding, py::str("nan"), py::none());
  auto reader = openOrRaise(source, std::nullopt);
  StatSource statSource;
  statSource.dos = &reader->dos;
  statSource.dosPath = reader->dosPath;
  statSource.form = reader->form;
  statSource.header = reader->header;
  statSource.size = reader->size;
  StatRequest request;
  request.format = *chosen;
  request.encoding = options.encoding;
  request.columns = options.columns;
  request.offset = options.rowOffset;
  request.limit = options.rowLimit;
  // The output says it was made when its source was, as vtbtool's does.
  // The output takes the source's permission bits, as vtbtool's does.
  struct stat sourceStatus {};
  if (::fstat(reader->hostFd, &sourceStatus) != 0) raiseHostError(errno, source);
  request.timestamp = sourceStatus.st_mtime;
  // A stream's copy is no file of the user's: its output gets the umask's bits.
  const SourceAccess sourceAccess = sourceAccessOf(reader->hostFd);
  bool changed = false;
  // The library writes without the interpreter's lock, which it takes back
  // every few milliseconds to look for Ctrl-C: a KeyboardInterrupt then
  // stops it, and nothing is published.
  auto lookedAt = std::chrono::steady_clock::now();
  request.stopped = [&lookedAt] {
    const auto now = std::chrono::steady_clock::now();
    if (now - lookedAt < std::chrono::milliseconds(20)) return false;
    lookedAt = now;
    py::gil_scoped_acquire locked;
    return PyErr_CheckSignals() != 0;
  };

  StatResult result;
  PublishResult published =
      publishFile(out, overwrite, stream ? nullptr : &sourceAccess, [&](Dos& dos, const std::string& dosName) {
        // The temporary file's own descriptor: it is never reopened by a name.
        const int temporary = boundTemporaryDescriptor(dos, dosName);
        if (temporary < 0) return dosFileNotFound;
        const int fd = ::fcntl(temporary, F_DUPFD_CLOEXEC, 0);
        if (fd < 0 || ::ftruncate(fd, 0) != 0) {
          if (fd >= 0) ::close(fd);
          result.failure = StatResult::Failure::write;
          result.hostError = errno;
          return -1;
        }
        {
          py::gil_scoped_release unlocked;
          result = writeStatFile(statSource, request, fd);
        }
        if (::close(fd) != 0 && result.failure == StatResult::Failure::none) {
          result.failure = StatResult::Failure::write;
          result.hostError = errno;
        }
        if (result.failure != StatResult::Failure::none) return -1;
        // A source another program changed meanwhile is not published.
        if (int error = sourceStillSame(*reader)) {
          changed = error == sourceChanged;
          if (!changed) {
            result.failure = StatResult::Failure::read;
            result.ioResult = dosReadError;
          }
          return -1;
        }
        return 0;
      });
  if (result.failure == StatResult::Failure::stopped) throw py::error_already_set();
  if (changed) raiseInvalid(source, "changed while it was read");
  switch (result.failure) {
    case StatResult::Failure::none:
    case StatResult::Failure::stopped:
      break;
    case StatResult::Failure::request:
      throw py::value_error(result.problem);
    case StatResult::Failure::tooManyRows:
      raiseAbout(PyExc_ValueError, source, ": " + result.problem);
    case StatResult::Failure::read:
      raiseHostError(errnoForDosCode(result.ioResult), source);
    case StatResult::Failure::write:
      raiseHostError(result.hostError, out);
    case StatResult::Failure::library:
      raiseAbout(PyExc_ValueError, source,
                 std::string(": cannot be written as ") + statExtension(*chosen) + ": " + result.problem);
  }
  raiseIfFailed(published);
  if (result.sourceEnded)
    warnAbout(PyExc_RuntimeWarning, source, ": ends inside a case; the whole cases before it were written");
  for (const std::string& line : statWarnings(result, *chosen)) warnAbout(PyExc_RuntimeWarning, source, ": " + line);
  return result.rows;
}

}  // namespace tramo::python
