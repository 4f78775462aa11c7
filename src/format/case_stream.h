// Cases read from a stream: a pipe, a terminal or a device, which has no
// size to measure and cannot be read twice. Whether at least two bytes
// remain before the next case (the rule of the case loop, which keeps a PC
// file's trailer byte from being read as data) is found by reading ahead;
// a case is whole by the same rules as readPcCase and readMacCase: a PC
// record that lacks only its last length byte is whole.
#pragma once

#include <cstdint>
#include <memory>

#include "format/system_file.h"
#include "format/translate_file.h"

namespace tramo {

struct CaseStream {
  int fd = -1;  // not owned
  std::unique_ptr<std::uint8_t[]> window;
  std::size_t capacity = 0;
  std::size_t start = 0;  // the bytes [start, end) of the window are read and not yet taken
  std::size_t end = 0;
  std::int64_t position = 0;    // bytes taken since the stream's start
  bool ended = false;           // the stream's end was met
  int error = 0;                // errno of a failed read
  bool (*stopped)() = nullptr;  // asked when a read is interrupted: true ends the reading
};

// Starts reading `fd`, of which `count` bytes were read already.
void startCaseStream(CaseStream& stream, int fd, const std::uint8_t* alreadyRead, std::size_t count);
// Reads until at least `count` bytes lie in the window or the stream ends
// or fails; returns how many lie there (at most the window's size).
std::size_t readAhead(CaseStream& stream, std::size_t count);
inline const std::uint8_t* streamBytes(const CaseStream& stream) { return stream.window.get() + stream.start; }
// Takes `count` bytes, reading and dropping what is not in the window yet;
// false when the stream ended or failed first.
bool takeBytes(CaseStream& stream, std::int64_t count);

// The case loop of readCases on a stream: `onCase(caseNumber)` runs with
// each whole case in the buffer. A failed read gives dosReadError, with
// the host's errno in stream.error.
template <class OnCase>
CaseLoopResult readStreamCases(CaseStream& stream, FileVariant form, const RecordShape& shape, CaseBuffer& buffer,
                               OnCase&& onCase);

// One record as it lies in memory, `available` bytes of it there: into the
// buffer, or sourceEnded when it is not whole.
CaseResult takeRecord(FileVariant form, const RecordShape& shape, const std::uint8_t* record, std::size_t available,
                      CaseBuffer& buffer);

template <class OnCase>
CaseLoopResult readStreamCases(CaseStream& stream, FileVariant form, const RecordShape& shape, CaseBuffer& buffer,
                               OnCase&& onCase) {
  CaseLoopResult result;
  if (shape.empty()) return result;
  const auto length = static_cast<std::size_t>(shape.length(form));
  for (;;) {
    if (readAhead(stream, 2) < 2) break;  // also the end of a failed read
    const std::size_t available = readAhead(stream, length);
    if (stream.error != 0) break;
    CaseResult read = takeRecord(form, shape, streamBytes(stream), available, buffer);
    result.sourceEnded = read.sourceEnded;
    if (read.sourceEnded) break;
    takeBytes(stream, static_cast<std::int64_t>(std::min(available, length)));
    CaseStep step = onCase(result.casesWritten + 1);
    if (step.ioResult != 0) {
      result.ioResult = step.ioResult;
      return result;
    }
    ++result.casesWritten;
    if (step.next != AfterCase::keepGoing) {
      result.stop = step.next;
      return result;
    }
  }
  if (stream.error != 0) result.ioResult = dosReadError;
  return result;
}

}  // namespace tramo
