// Rows formatted on worker threads and written in order. Cases arrive in
// blocks; each block is formatted by a worker into its own text, and the
// texts are written in the order the blocks arrived, so the output is the
// same bytes whatever the number of threads. At most a fixed number of
// blocks is in flight: memory stays bounded however long the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vtbtool/messages.h"
#include "vtbtool/table.h"

namespace tramo {

struct RowBlock {
  std::vector<std::uint8_t> records;  // packed records (see TableLayout)
  std::int64_t count = 0;
  std::string text;
  TableCounts counts;
  bool ready = false;
};

struct RowPipeline {
  const TableLayout* layout = nullptr;
  std::string encoding;
  Output* out = nullptr;
  int numericBytes = 0;  // of a packed record
  std::int64_t casesPerBlock = 1;
  TableCounts totals;
  std::int64_t casesWritten = 0;

  TextDecoder inlineDecoder;  // with one thread, the rows are formatted here
  // One decoder per worker, opened before the workers start (a descriptor
  // of iconv serves one thread at a time).
  std::vector<TextDecoder> workerDecoders;
  std::exception_ptr workerFailure;  // what a worker met (out of memory), raised where the blocks are written
  std::vector<std::unique_ptr<RowBlock>> blocks;
  std::vector<RowBlock*> unused;
  std::deque<RowBlock*> inOrder;  // submitted, oldest first
  std::deque<RowBlock*> waiting;  // submitted, not yet taken by a worker
  RowBlock* filling = nullptr;
  std::mutex mutex;
  std::condition_variable workArrived, blockReady;
  bool closing = false;
  std::vector<std::thread> workers;

  RowPipeline() = default;
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;
  ~RowPipeline();
};

// Starts `threads` workers (1: none, the rows are formatted as they come);
// fewer when the host cannot start as many. Returns the decoder's problem
// in words, empty on success; running out of memory throws std::bad_alloc.
[[nodiscard]] std::string startPipeline(RowPipeline& pipeline, const TableLayout& layout, int numericBytes,
                                        const std::string& encoding, int threads, Output& out);
// Adds one case: its numeric values and its text as they lie in a
// CaseBuffer. False once writing failed (out.error).
bool addRecord(RowPipeline& pipeline, const std::uint8_t* numeric, const std::uint8_t* text);
// Writes what is left, in order, and stops the workers; false when writing failed.
bool finishPipeline(RowPipeline& pipeline);

}  // namespace tramo
