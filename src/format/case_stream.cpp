/*
 * Keeps a sliding window over a descriptor that is only read forward, and cuts records out of it.
 * readAhead fills the window without consuming anything, takeRecord copies one record from it into
 * the case buffer, and takeBytes then moves past that record. An end or error met by readAhead
 * stays set in the stream, so later calls read no more but still hand out the bytes left in the
 * window.
 */
#include "format/case_stream.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/pc_blocks.h"

namespace tramo {

namespace {

// Room for the longest record and a good many reads' worth besides.
constexpr std::size_t windowBytes = 1 << 20;

}  // namespace

void startCaseStream(CaseStream& stream, int fd, const std::uint8_t* alreadyRead, std::size_t count) {
  stream.fd = fd;
  // The bytes already read must fit whole, even when there are more of them than windowBytes.
  stream.capacity = std::max(windowBytes, count);
  stream.window = std::make_unique<std::uint8_t[]>(stream.capacity);
  if (count > 0) std::memcpy(stream.window.get(), alreadyRead, count);
  stream.start = 0;
  stream.end = count;
  // Counts bytes taken, not bytes read, so the bytes handed over here are not in it yet.
  stream.position = 0;
  stream.ended = false;
  stream.error = 0;
}

std::size_t readAhead(CaseStream& stream, std::size_t count) {
  count = std::min(count, stream.capacity);
  while (stream.end - stream.start < count && !stream.ended && stream.error == 0) {
    // With 576 bytes from start to the window's end and 1000 wanted, the untaken bytes move to the
    // front. This keeps the read below from being given zero room, whose result of 0 would pass
    // for the stream's end. Pointers from streamBytes are stale after the move.
    if (stream.capacity - stream.start < count) {
      std::memmove(stream.window.get(), stream.window.get() + stream.start, stream.end - stream.start);
      stream.end -= stream.start;
      stream.start = 0;
    }
    const ssize_t got = ::read(stream.fd, stream.window.get() + stream.end, stream.capacity - stream.end);
    if (got > 0) {
      stream.end += static_cast<std::size_t>(got);
    } else if (got == 0) {
      stream.ended = true;
    } else if (errno == EAGAIN) {
      // A stream left non-blocking by whoever shares it: wait for bytes.
      pollfd wait{stream.fd, POLLIN, 0};
      ::poll(&wait, 1, 100);
      if (stream.stopped && stream.stopped()) stream.error = EINTR;
    } else if (errno != EINTR) {
      stream.error = errno;
    } else if (stream.stopped && stream.stopped()) {
      stream.error = EINTR;
    }
  }
  return stream.end - stream.start;
}

bool takeBytes(CaseStream& stream, std::int64_t count) {
  while (count > 0) {
    // Asking for one byte returns all that lie in the window, so a skip longer than the window
    // goes piece by piece.
    const std::size_t here = readAhead(stream, 1);
    if (here == 0) return false;
    const std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(here)));
    stream.start += step;
    stream.position += static_cast<std::int64_t>(step);
    count -= static_cast<std::int64_t>(step);
  }
  return true;
}

CaseResult takeRecord(FileVariant form, const RecordShape& shape, const std::uint8_t* record, std::size_t available,
                      CaseBuffer& buffer) {
  CaseResult result;
  if (form == FileVariant::pc) {
    // As readPcCase: whole when every data byte is there, the last length
    // byte perhaps not.
    if (available < static_cast<std::size_t>(shape.pcLength - 1)) {
      result.sourceEnded = true;
      return result;
    }
    // Offsets count data bytes, so the text starts at numericBytes whatever length bytes lie
    // before it.
    takeFromBlocks(record, 0, buffer.numericValues.data(), shape.numericBytes);
    takeFromBlocks(record, shape.numericBytes, buffer.characterValues.data(), shape.dataLength - shape.numericBytes);
    return result;
  }
  if (available < static_cast<std::size_t>(shape.dataLength)) {
    result.sourceEnded = true;
    return result;
  }
  std::memcpy(buffer.numericValues.data(), record, static_cast<std::size_t>(shape.numericBytes));
  std::memcpy(buffer.characterValues.data(), record + shape.numericBytes,
              static_cast<std::size_t>(shape.dataLength - shape.numericBytes));
  return result;
}

}  // namespace tramo
