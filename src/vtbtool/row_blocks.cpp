#include "vtbtool/row_blocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/pc_blocks.h"

namespace tramo {

namespace {

// Reads `count` bytes at `offset`; returns the bytes read (fewer at the
// end of the file), or -1 with errno.
std::int64_t readAt(int fd, std::uint8_t* into, std::int64_t count, std::int64_t offset) {
  std::int64_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, into + got, static_cast<std::size_t>(count - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Formats the slot's rows a few at a time into the worker's own buffer and
// copies each run of text into the block. Formatted straight into a block
// that the writer's core read a moment before, the text waited for its
// cache lines a few bytes at a time: one thread's export into a file took
// up to 1.7 times its formatting, against 1.1 times through this buffer.
void formatRows(const TableLayout& layout, const std::uint8_t* records, RowSlot& slot, RowWorker& worker) {
  const std::int64_t step = std::max<std::int64_t>(1, rowStepRecordBytes / std::max(1, layout.recordBytes));
  std::size_t used = 0;
  for (std::int64_t r = 0; r < slot.count; r += step) {
    const std::int64_t rows = std::min(step, slot.count - r);
    const std::size_t length =
        appendRows(layout, worker.decoder, records + r * layout.recordBytes, rows, worker.rows, 0, slot.counts);
    if (slot.text.size() < used + length) slot.text.resize(std::max(2 * slot.text.size(), used + length));
    std::memcpy(slot.text.data() + used, worker.rows.data(), length);
    used += length;
  }
  slot.length = used;
}

}  // namespace

void addCounts(TableCounts& to, const TableCounts& from) {
  to.nonFiniteAsNull += from.nonFiniteAsNull;
  to.replacedBytes += from.replacedBytes;
  to.replacedControls += from.replacedControls;
  to.textAsMissing += from.textAsMissing;
}

void fillBlock(const RowJob& job, std::int64_t casesPerBlock, std::int64_t block, RowSlot& slot, RowWorker& worker) {
  slot.length = 0;
  slot.counts = {};
  slot.readError = 0;
  slot.cutShort = false;
  const std::uint8_t* records = slot.records.data();
  if (job.fd >= 0) {
    const std::int64_t first = job.firstCase + block * casesPerBlock;
    const std::int64_t count = std::min(casesPerBlock, job.endCase - first);
    const std::int64_t length = count * job.recordLength;
    // The file's last case may end one byte early (its final length byte).
    const std::int64_t needed = length - (job.lastShort && first + count == job.endCase ? 1 : 0);
    if (worker.bytes.size() < static_cast<std::size_t>(length)) worker.bytes.resize(static_cast<std::size_t>(length));
    const std::int64_t got = readAt(job.fd, worker.bytes.data(), needed, job.casesStart + first * job.recordLength);
    slot.count = count;
    if (got < 0) {
      slot.readError = errno;
      slot.count = 0;
    } else if (got < needed) {
      slot.cutShort = true;
      slot.count = got / job.recordLength;
    }
    if (job.form == FileVariant::pc) {
      const RecordShape& shape = job.shape;
      const int packed = job.layout->recordBytes;
      for (std::int64_t r = 0; r < slot.count; ++r) {
        const std::uint8_t* framed = worker.bytes.data() + r * job.recordLength;
        std::uint8_t* record = slot.records.data() + r * packed;
        takeFromBlocks(framed, 0, record, shape.numericBytes);
        takeFromBlocks(framed, shape.numericBytes, record + shape.numericBytes, shape.dataLength - shape.numericBytes);
      }
    } else {
      records = worker.bytes.data();  // a Mac record is a packed record
    }
  }
  formatRows(*job.layout, records, slot, worker);
}

void startWriteBack(Output& out, WriteBack& writeBack) {
  writeBack.fd = fileno(out.file);
  const off_t end = ::lseek(writeBack.fd, 0, SEEK_CUR);
  if (end >= 0) startWriteBack(writeBack, end);
}

}  // namespace tramo
