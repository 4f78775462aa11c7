#include "format/case_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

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
  const std::int64_t skipped = std::max<std::int64_t>(0, candidates - 1);
  seekTo(reader.dos, reader.file, first + skipped * length);
  if (int code = ioResult(reader.dos)) return code;
  CaseLoopResult tail = readSomeCases(reader, INT64_MAX, [] {});
  if (tail.ioResult != 0) return tail.ioResult;
  reader.caseCount = skipped + tail.casesWritten;
  return 0;
}

}  // namespace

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

ReaderProblem openSystemFile(SystemFileReader& reader, const std::string& path, std::optional<FileVariant> form) {
  ReaderProblem problem;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    problem.hostError = errno;
    return problem;
  }
  reader.hostPath = resolved;
  std::free(resolved);
  struct stat status {};
  if (::stat(reader.hostPath.c_str(), &status) != 0) {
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
  auto dosPath = dosPathOfHost(reader.dos, reader.hostPath);
  if (!dosPath) {
    problem.hostError = ENOENT;
    return problem;
  }
  reader.dosPath = *dosPath;

  openExisting(reader.dos, reader.file, reader.dosPath);
  if (int code = ioResult(reader.dos)) {
    problem.hostError = errnoForDosCode(code);
    return problem;
  }
  reader.size = fileSize(reader.dos, reader.file);
  if (int code = ioResult(reader.dos)) {
    problem.hostError = errnoForDosCode(code);
    return problem;
  }
  std::uint8_t start[2] = {0, 0};
  std::size_t got = 0;
  readBytes(reader.dos, reader.file, start, 2, &got);
  if (int code = ioResult(reader.dos)) {
    problem.hostError = errnoForDosCode(code);
    return problem;
  }
  reader.form = form ? *form : formOfFileStart(start, got);
  problem.invalid = headerProblem(reader.dos, reader.form, reader.dosPath, reader.header);
  if (!problem.invalid.empty()) return problem;
  if (int code = countWholeCases(reader)) {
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

int seekToCase(SystemFileReader& reader, std::int64_t index) {
  const std::int64_t length = reader.header.variableCount ? recordShapeOf(reader.header).length(reader.form) : 0;
  const std::int64_t first = headerLength(reader.form, reader.header);
  std::int64_t target = first + std::clamp<std::int64_t>(index, 0, reader.caseCount) * length;
  if (index > reader.caseCount) target = std::max(target, reader.size);
  seekTo(reader.dos, reader.file, target);
  return ioResult(reader.dos);
}

}  // namespace tramo
