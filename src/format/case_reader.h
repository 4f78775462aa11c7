// A system file opened for reading its cases in order, from any case on, by
// callers without a screen (the Python module, exports). The file is named
// by a host path, reached through the DOS layer with drive C at the host's
// root, and its handle is kept open while cases are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/system_file.h"
#include "format/translate_file.h"
#include "platform/dos/dos.h"
#include "platform/host/source_files.h"

namespace tramo {

struct SystemFileReader {
  Dos dos = makeDos("/");
  std::string hostPath;  // the path the file was opened by
  std::string dosPath;
  FileVariant form = FileVariant::mac;
  SystemFileHeader header;
  std::int64_t size = 0;
  std::int64_t caseCount = 0;      // whole cases, as a translation reads them
  std::int64_t trailingBytes = 0;  // bytes after the last whole case (the PC trailer byte aside)
  DosFile file;                    // open (for reading only), at the start of the next case to read
  SourceFingerprint fingerprint;   // of the open file, when reading began
  CaseBuffer buffer;
  int hostFd = -1;  // the file as opened, which the DOS view reaches through /proc/self/fd

  SystemFileReader() = default;
  ~SystemFileReader();
  SystemFileReader(const SystemFileReader&) = delete;
  SystemFileReader& operator=(const SystemFileReader&) = delete;
};

// Why a file could not be opened: a host error (errno) or, for a file that
// opens but is no valid system file, the first reason in words.
struct ReaderProblem {
  int hostError = 0;
  std::string invalid;
  bool ok() const { return hostError == 0 && invalid.empty(); }
};

// The form a file claims by its first two bytes: the PC form begins with
// its lead byte and the opening record's length byte; any other file is
// judged as the Mac form.
FileVariant formOfFileStart(const std::uint8_t* start, std::size_t count);

// How a file is to be read, from the forms it is valid in.
enum class FormVerdict {
  readAs,           // read it as `form`
  alreadyInTarget,  // valid only in the form asked for: nothing to do
  validInBoth,      // the form cannot be told: the caller must say
  validInNeither,   // not a system file; `form` is the one whose reason to give
};
struct FormChoice {
  FormVerdict verdict;
  FileVariant form;
};
// With a target form, a file valid in the other form is read as that form
// whatever its first bytes hold; without, a file valid in exactly one form
// is read as that form. `claimed` is the form the file's first bytes
// suggest, whose reason is given for a file valid in neither.
FormChoice chooseForm(bool validPc, bool validMac, std::optional<FileVariant> target, FileVariant claimed);

// The reason given for a file that reads as both forms, without a form named.
inline constexpr const char* validInBothReason = "reads as a valid system file of both forms";

// Opens `path` read-only, judges it in both forms (as `form` alone when one
// is named), counts its whole cases and leaves it at its first case. A file
// valid in both forms, none named, is refused with validInBothReason. A
// directory, a pipe or a device is refused with EISDIR or EINVAL, as it
// cannot be read twice from its start. The file is reached by its
// descriptor from then on, so a path of any length serves.
[[nodiscard]] ReaderProblem openSystemFile(SystemFileReader& reader, const std::string& path,
                                           std::optional<FileVariant> form = std::nullopt);

// The same judgment from the header alone, read once: the whole cases are
// counted from the size, as the case loop would find them, and the file is
// left open, its buffer small, for no case is to be read through it.
[[nodiscard]] ReaderProblem openSystemFileHeader(SystemFileReader& reader, const std::string& path,
                                                 std::optional<FileVariant> form = std::nullopt);

// The whole cases a file of `size` bytes with this header holds.
[[nodiscard]] std::int64_t wholeCasesOfSize(FileVariant form, const SystemFileHeader& header, std::int64_t size);

// The DOS result of moving to case `index` (from 0); past the last case the
// reader is at the end of the cases.
[[nodiscard]] int seekToCase(SystemFileReader& reader, std::int64_t index);

// Reads at most `maxCases` cases from the current one on; `onCase()` runs
// with each whole case in reader.buffer.
template <class OnCase>
[[nodiscard]] CaseLoopResult readSomeCases(SystemFileReader& reader, std::int64_t maxCases, OnCase&& onCase) {
  CaseLoopResult result;
  if (maxCases <= 0) return result;
  return readCases(
      reader.dos, reader.form, reader.file, recordShapeOf(reader.header), reader.size, reader.buffer,
      [](std::int64_t, std::int64_t) {},
      [&](std::int64_t caseNumber) {
        onCase();
        return CaseStep{0, caseNumber >= maxCases ? AfterCase::stopFile : AfterCase::keepGoing};
      });
}

// 0 when the open file is as it was when reading began (size, modification
// and change times), sourceChanged when another program changed it
// meanwhile, or errno.
[[nodiscard]] inline int sourceStillSame(const SystemFileReader& reader) {
  return compareFingerprint(reader.file.fd, reader.fingerprint);
}

// The DOS code of a failed read as the nearest errno.
[[nodiscard]] int errnoForDosCode(int code);

}  // namespace tramo
