#include "format/case_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/host/host.h"

namespace tramo {

namespace {

// Counts whole cases without reading them all: records have one length, so
// only the last one or two can be short; the case loop itself decides on
// those, from the start of the last record that may be whole.
int countWholeCases(SystemFileReader& reader) {
  reader.caseCount = 0;
  if (reader.header.variableCount == 0) return 0;
  const std::int64_t first = headerLength(reader.form, reader.header);
  const std::int64_t length = recordShapeOf(reader.header).length(reader.form);
  const std::int64_t candidates = std::max<std::int64_t>(0, reader.size - first) / length;
  // Steps back one record because the division drops a short last one that the loop may still
  // accept. With 100-byte records and 299 bytes of data, candidates is 2 and skipped is 1, so the
  // loop judges the second record and the 99-byte third.
  const std::int64_t skipped = std::max<std::int64_t>(0, candidates - 1);
  seekTo(reader.dos, reader.file, first + skipped * length);
  if (int code = ioResult(reader.dos)) return code;
  CaseLoopResult tail = readSomeCases(reader, INT64_MAX, [] {});
  if (tail.ioResult != 0) return tail.ioResult;
  reader.caseCount = skipped + tail.casesWritten;
  return 0;
}

}  // namespace

// Mac is the fallback, not a recognised signature: an empty or one-byte file also lands there.
FileVariant formOfFileStart(const std::uint8_t* start, std::size_t count) {
  return count >= 2 && start[0] == fileLeadByte && start[1] == 6 ? FileVariant::pc : FileVariant::mac;
}

int errnoForDosCode(int code) {
  switch (code) {
    case dosFileNotFound:
    case dosPathNotFound:
      return ENOENT;
    case dosTooManyOpenFiles:
      return EMFILE;
    case dosAccessDenied:
      return EACCES;
    case dosWriteError:
      return ENOSPC;  // a short write: the disk is full
    default:
      return EIO;
  }
}

// With a target, the opposite form is tested first, so a file valid in both is read as the source
// and claimed plays no part. For target Mac and both valid, the result is readAs PC. Without a
// target, that same file yields validInBoth.
FormChoice chooseForm(bool validPc, bool validMac, std::optional<FileVariant> target, FileVariant claimed) {
  if (target) {
    const FileVariant from = *target == FileVariant::pc ? FileVariant::mac : FileVariant::pc;
    if (from == FileVariant::pc ? validPc : validMac) return {FormVerdict::readAs, from};
    if (*target == FileVariant::pc ? validPc : validMac) return {FormVerdict::alreadyInTarget, *target};
    return {FormVerdict::validInNeither, from};
  }
  if (validPc && validMac) return {FormVerdict::validInBoth, claimed};
  if (validPc) return {FormVerdict::readAs, FileVariant::pc};
  if (validMac) return {FormVerdict::readAs, FileVariant::mac};
  return {FormVerdict::validInNeither, claimed};
}

SystemFileReader::~SystemFileReader() {
  closeFile(dos, file);
  if (hostFd >= 0) ::close(hostFd);
}

namespace {

constexpr const char* descriptorDirectory = "/proc/self/fd";

// The DOS view of an open file: through its descriptor's entry, which leads
// to the very file opened whatever its path; without /proc, through the path
// with its links resolved.
std::optional<std::string> dosViewOf(SystemFileReader& reader) {
  // Tested once per process; later readers reuse the answer.
  static const bool descriptorsVisible = ::access(descriptorDirectory, X_OK) == 0;
  if (descriptorsVisible) {
    reader.dos = makeDos(descriptorDirectory);
    return dosPathOfHost(reader.dos, std::string(descriptorDirectory) + "/" + std::to_string(reader.hostFd));
  }
  char* resolved = ::realpath(reader.hostPath.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string real = resolved;
  std::free(resolved);
  return dosPathOfHost(reader.dos, real);
}

}  // namespace

std::int64_t wholeCasesOfSize(FileVariant form, const SystemFileHeader& header, std::int64_t size) {
  if (header.variableCount == 0) return 0;
  const RecordShape shape = recordShapeOf(header);
  if (shape.empty()) return 0;
  // The case loop's rule: a record is read while two bytes remain before it,
  // and is whole with all its bytes, or, in the PC form, all but its last
  // length byte. Records are at least four bytes long, so a whole record
  // always has its two bytes.
  const std::int64_t length = shape.length(form);
  const std::int64_t room = size - headerLength(form, header) + (form == FileVariant::pc ? 1 : 0);
  return room < length ? 0 : room / length;
}

namespace {

ReaderProblem openFile(SystemFileReader& reader, const std::string& path, std::optional<FileVariant> form,
                       bool headerOnly) {
  ReaderProblem problem;
  reader.hostPath = path;
  // Not blocking: a FIFO would wait here for a writer; it is refused below.
  reader.hostFd = realHost().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (reader.hostFd < 0) {
    problem.hostError = errno;
    return problem;
  }
  struct stat status {};
  if (::fstat(reader.hostFd, &status) != 0) {
    problem.hostError = errno;
    return problem;
  }
  if (S_ISDIR(status.st_mode)) {
    problem.hostError = EISDIR;
    return problem;
  }
  if (!S_ISREG(status.st_mode)) {
    problem.hostError = EINVAL;
    return problem;
  }
  auto dosPath = dosViewOf(reader);
  if (!dosPath) {
    problem.hostError = ENOENT;
    return problem;
  }
  reader.dosPath = *dosPath;

  openForReading(reader.dos, reader.file, reader.dosPath);
  if (int code = ioResult(reader.dos)) {
    problem.hostError = errnoForDosCode(code);
    return problem;
  }
  if (int error = takeFingerprint(reader.file.fd, reader.fingerprint)) {
    problem.hostError = error;
    return problem;
  }
  reader.size = fileSize(reader.dos, reader.file);
  if (int code = ioResult(reader.dos)) {
    problem.hostError = errnoForDosCode(code);
    return problem;
  }
  // A header is a few kilobytes at most: its reader fills no larger buffer.
  if (headerOnly) reader.file.bufferSize = 4096;
  std::uint8_t start[2] = {0, 0};
  std::size_t got = 0;
  readBytes(reader.dos, reader.file, start, 2, &got);
  if (int code = ioResult(reader.dos)) {
    problem.hostError = errnoForDosCode(code);
    return problem;
  }
  // Judged in both forms, as vtbtool judges a file: the first bytes only
  // choose whose reason a file valid in neither is given.
  SystemFileHeader pc, mac;
  // A reader of the header alone judges both forms from the one open file
  // and its buffer; the case reader's judgment opens the file anew for each.
  const std::string pcProblem = headerOnly ? headerProblemOfOpenFile(reader.dos, FileVariant::pc, reader.file, pc)
                                           : headerProblem(reader.dos, FileVariant::pc, reader.dosPath, pc);
  const std::string macProblem = headerOnly ? headerProblemOfOpenFile(reader.dos, FileVariant::mac, reader.file, mac)
                                            : headerProblem(reader.dos, FileVariant::mac, reader.dosPath, mac);
  const FileVariant claimed = formOfFileStart(start, got);
  FormChoice choice{FormVerdict::readAs, claimed};
  if (form)
    choice = {
        (*form == FileVariant::pc ? pcProblem : macProblem).empty() ? FormVerdict::readAs : FormVerdict::validInNeither,
        *form};
  else
    choice = chooseForm(pcProblem.empty(), macProblem.empty(), std::nullopt, claimed);
  reader.form = choice.form;
  reader.header = choice.form == FileVariant::pc ? pc : mac;
  if (choice.verdict == FormVerdict::validInBoth) {
    problem.invalid = validInBothReason;
    return problem;
  }
  if (choice.verdict != FormVerdict::readAs) {
    problem.invalid = choice.form == FileVariant::pc ? pcProblem : macProblem;
    return problem;
  }
  if (headerOnly) {
    reader.caseCount = wholeCasesOfSize(reader.form, reader.header, reader.size);
  } else if (int code = countWholeCases(reader)) {
    problem.hostError = errnoForDosCode(code);
    return problem;
  }
  std::int64_t used =
      headerLength(reader.form, reader.header) +
      reader.caseCount * (reader.header.variableCount ? recordShapeOf(reader.header).length(reader.form) : 0);
  if (reader.form == FileVariant::pc) ++used;  // the trailer byte
  reader.trailingBytes = std::max<std::int64_t>(0, reader.size - used);
  if (int code = seekToCase(reader, 0)) problem.hostError = errnoForDosCode(code);
  return problem;
}

}  // namespace

ReaderProblem openSystemFile(SystemFileReader& reader, const std::string& path, std::optional<FileVariant> form) {
  return openFile(reader, path, form, false);
}

ReaderProblem openSystemFileHeader(SystemFileReader& reader, const std::string& path, std::optional<FileVariant> form) {
  return openFile(reader, path, form, true);
}

// An index equal to caseCount lands just after the last whole case, where an incomplete record
// would begin; a larger one goes to the end of the file or beyond. With a 500-byte header and
// three 100-byte cases, index 3 gives 800. Negative indexes act as 0.
int seekToCase(SystemFileReader& reader, std::int64_t index) {
  const std::int64_t length = reader.header.variableCount ? recordShapeOf(reader.header).length(reader.form) : 0;
  const std::int64_t first = headerLength(reader.form, reader.header);
  std::int64_t target = first + std::clamp<std::int64_t>(index, 0, reader.caseCount) * length;
  if (index > reader.caseCount) target = std::max(target, reader.size);
  seekTo(reader.dos, reader.file, target);
  return ioResult(reader.dos);
}

}  // namespace tramo
