// The parts of the row pipeline that work on one block: the block as the
// threads hand it on, what a formatting thread keeps from file to file,
// and reading, formatting and writing a block.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "format/text.h"
#include "format/write_back.h"
#include "vtbtool/row_pipeline.h"

namespace tramo {

// A block's text, from the records it was given or read.
struct RowSlot {
  std::vector<std::uint8_t> records;  // packed records: fed, or taken out of the PC framing
  std::int64_t count = 0;
  std::string text;  // its first `length` bytes; the rest is room
  std::size_t length = 0;
  TableCounts counts;
  int readError = 0;
  bool cutShort = false;
  bool formatted = false;
  std::exception_ptr failure;
};

// What one formatting thread keeps for itself from file to file.
struct RowWorker {
  TextDecoder decoder;  // a descriptor of iconv serves one thread at a time
  bool opened = false;
  std::vector<std::uint8_t> bytes;  // a block as the file holds it
  std::string rows;                 // a few rows' text, on their way into a block
};

// About this many bytes of records per block: enough to make handing a
// block over cheap against formatting it.
inline constexpr std::int64_t blockRecordBytes = 256 * 1024;
// About this many bytes of records are formatted at a time into a worker's
// own buffer, whose text stays in its core's cache until it is copied.
inline constexpr std::int64_t rowStepRecordBytes = 16 * 1024;

void addCounts(TableCounts& to, const TableCounts& from);

// Reads (for a file) and formats block `block` of `job` into `slot`.
void fillBlock(const RowJob& job, std::int64_t casesPerBlock, std::int64_t block, RowSlot& slot, RowWorker& worker);

// Has the kernel start writing out what the file holds past `from`, once
// that is a few megabytes, so that the sync at the end waits for less.
void startWriteBack(Output& out, WriteBack& writeBack);

}  // namespace tramo
