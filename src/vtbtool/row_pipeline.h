// Rows formatted on worker threads and written in order by one writer
// thread. The cases of a file are cut into blocks; each worker reads the
// blocks it takes straight from the file (pread, at the offsets the header
// gives), formats them into a buffer of its block's own, and the writer
// writes the buffers in the order of the blocks, so the output is the same
// bytes whatever the number of threads. A stream (standard input, a pipe)
// keeps one reader: the calling thread fills the blocks and the workers
// format them. At most a fixed number of blocks is in flight, so memory
// stays bounded however long the file.
//
// The threads are made once, at the first file of a run, and serve every
// file after it; the calling thread only hands a file over and waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "format/system_file.h"
#include "format/write_back.h"
#include "vtbtool/messages.h"
#include "vtbtool/table.h"

namespace tramo {

// One file's rows: where they come from and where they go.
struct RowJob {
  const TableLayout* layout = nullptr;
  std::string encoding;  // of the text values
  Output* out = nullptr;
  FileVariant form = FileVariant::mac;
  RecordShape shape;
  // A file read by the workers (fd >= 0): its cases [firstCase, endCase),
  // case 0 at casesStart, each recordLength bytes. `lastShort`: the file's
  // last case lacks its final PC length byte (and is whole all the same).
  // A stream (fd < 0) is fed case by case through feedRecord.
  int fd = -1;
  std::int64_t casesStart = 0;
  std::int64_t recordLength = 0;
  std::int64_t firstCase = 0;
  std::int64_t endCase = 0;
  bool lastShort = false;
  // A file being written (not a pipe): its write-back is started as it grows.
  bool startWriteBack = false;
};

// What writing a file's rows came to.
struct RowRun {
  TableCounts totals;
  std::int64_t casesWritten = 0;
  int readError = 0;      // errno of a failed read of the file
  bool cutShort = false;  // the file ended before the cases it held when measured
  bool stopped = false;   // a stopping signal arrived
};

struct RowSlot;
struct RowWorker;

struct RowWorkers {
  int formatters = 1;  // worker threads wanted
  std::vector<std::unique_ptr<RowWorker>> workers;
  std::vector<std::thread> threads;
  std::thread writer;
  bool started = false;
  std::vector<std::unique_ptr<RowSlot>> slots;

  std::mutex mutex;
  std::condition_variable workArrived, blockFormatted, progressed;
  bool closing = false;
  // The file under way.
  const RowJob* job = nullptr;
  std::int64_t casesPerBlock = 1;
  std::int64_t blocks = 0;  // blocks that may be taken
  bool allBlocks = false;   // no block follows `blocks`
  std::int64_t nextTaken = 0, nextWritten = 0;
  int busy = 0;            // blocks being read or formatted
  bool abandoned = false;  // nothing more is taken or written
  bool writerDone = false;
  std::exception_ptr failure;  // what a worker met (out of memory), raised on the calling thread
  RowRun run;
  RowSlot* filling = nullptr;  // a stream's block being fed
  WriteBack writeBack;
  std::function<void(std::int64_t casesWritten)> progress;

  explicit RowWorkers(int formatterThreads = 1);
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;
  ~RowWorkers();
};

// Writes the rows of a file: the threads read, format and write them, and
// the calling thread waits, calling `progress` now and then with the cases
// written. Returns the decoder's problem in words (nothing written), empty
// otherwise; running out of memory throws std::bad_alloc.
[[nodiscard]] std::string writeFileRows(RowWorkers& workers, const RowJob& job, RowRun& run,
                                        const std::function<void(std::int64_t)>& progress = {});

// A stream's rows: startFedRows, then feedRecord for each case as it lies
// in a CaseBuffer (false once writing failed or the run stopped), then
// endFedRows, which writes what is left and waits for it.
[[nodiscard]] std::string startFedRows(RowWorkers& workers, const RowJob& job);
bool feedRecord(RowWorkers& workers, const std::uint8_t* numeric, const std::uint8_t* text);
RowRun endFedRows(RowWorkers& workers);

}  // namespace tramo
