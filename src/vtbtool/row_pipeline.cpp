#include "vtbtool/row_pipeline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace tramo {

namespace {

// About this many bytes of records per block: enough to make handing a
// block over cheap against formatting it.
constexpr std::int64_t blockRecordBytes = 256 * 1024;

void formatBlock(const TableLayout& layout, TextDecoder& decoder, RowBlock& block) {
  block.text.clear();
  block.counts = {};
  appendRows(layout, decoder, block.records.data(), block.count, block.text, block.counts);
}

void work(RowPipeline& pipeline, TextDecoder& decoder) {
  std::unique_lock lock(pipeline.mutex);
  for (;;) {
    pipeline.workArrived.wait(lock, [&] { return pipeline.closing || !pipeline.waiting.empty(); });
    if (pipeline.waiting.empty()) return;
    RowBlock* block = pipeline.waiting.front();
    pipeline.waiting.pop_front();
    lock.unlock();
    // Nothing may escape a thread: what went wrong is handed to the thread
    // that writes, which ends the run with it.
    std::exception_ptr failure;
    try {
      formatBlock(*pipeline.layout, decoder, *block);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !pipeline.workerFailure) pipeline.workerFailure = failure;
    block->ready = true;
    pipeline.blockReady.notify_all();
  }
}

void stopWorkers(RowPipeline& pipeline) {
  {
    std::lock_guard lock(pipeline.mutex);
    pipeline.closing = true;
  }
  pipeline.workArrived.notify_all();
  for (auto& worker : pipeline.workers) worker.join();
  pipeline.workers.clear();
}

void writeBlock(RowPipeline& pipeline, RowBlock& block) {
  put(*pipeline.out, block.text);
  pipeline.totals.nonFiniteAsNull += block.counts.nonFiniteAsNull;
  pipeline.totals.replacedBytes += block.counts.replacedBytes;
  pipeline.totals.replacedControls += block.counts.replacedControls;
  pipeline.totals.textAsMissing += block.counts.textAsMissing;
  pipeline.casesWritten += block.count;
  block.count = 0;
  block.ready = false;
  pipeline.unused.push_back(&block);
}

// Writes the oldest block once it is formatted.
void writeOldest(RowPipeline& pipeline) {
  RowBlock* block = nullptr;
  {
    std::unique_lock lock(pipeline.mutex);
    block = pipeline.inOrder.front();
    pipeline.blockReady.wait(lock, [&] { return block->ready; });
    pipeline.inOrder.pop_front();
    if (pipeline.workerFailure) std::rethrow_exception(pipeline.workerFailure);
  }
  writeBlock(pipeline, *block);
}

void submit(RowPipeline& pipeline, RowBlock* block) {
  if (pipeline.workers.empty()) {
    formatBlock(*pipeline.layout, pipeline.inlineDecoder, *block);
    writeBlock(pipeline, *block);
    return;
  }
  {
    std::lock_guard lock(pipeline.mutex);
    pipeline.inOrder.push_back(block);
    pipeline.waiting.push_back(block);
  }
  pipeline.workArrived.notify_one();
}

}  // namespace

RowPipeline::~RowPipeline() { stopWorkers(*this); }

std::string startPipeline(RowPipeline& pipeline, const TableLayout& layout, int numericBytes,
                          const std::string& encoding, int threads, Output& out) {
  pipeline.layout = &layout;
  pipeline.numericBytes = numericBytes;
  pipeline.encoding = encoding;
  pipeline.out = &out;
  pipeline.casesPerBlock = std::max<std::int64_t>(1, blockRecordBytes / std::max(1, layout.recordBytes));
  if (std::string problem = openDecoder(pipeline.inlineDecoder, encoding); !problem.empty()) return problem;
  // Two blocks per worker keep every worker busy while the oldest is written.
  const int blockCount = threads <= 1 ? 1 : 2 * threads + 2;
  for (int i = 0; i < blockCount; ++i) {
    auto block = std::make_unique<RowBlock>();
    block->records.resize(static_cast<std::size_t>(pipeline.casesPerBlock * layout.recordBytes));
    pipeline.unused.push_back(block.get());
    pipeline.blocks.push_back(std::move(block));
  }
  if (threads <= 1) return {};
  pipeline.workerDecoders.resize(static_cast<std::size_t>(threads));
  for (TextDecoder& decoder : pipeline.workerDecoders)
    if (std::string problem = openDecoder(decoder, encoding); !problem.empty()) return problem;
  // A host that cannot start another thread (a limit on processes or on
  // address space) gets the run with the workers it could start, or none.
  try {
    for (TextDecoder& decoder : pipeline.workerDecoders)
      pipeline.workers.emplace_back(work, std::ref(pipeline), std::ref(decoder));
  } catch (const std::system_error&) {
  }
  return {};
}

bool addRecord(RowPipeline& pipeline, const std::uint8_t* numeric, const std::uint8_t* text) {
  if (pipeline.out->error != 0) return false;
  if (!pipeline.filling) {
    if (pipeline.unused.empty()) writeOldest(pipeline);
    pipeline.filling = pipeline.unused.back();
    pipeline.unused.pop_back();
  }
  RowBlock& block = *pipeline.filling;
  const TableLayout& layout = *pipeline.layout;
  std::uint8_t* record = block.records.data() + block.count * layout.recordBytes;
  // The packed record: numeric values, then the text, as they lie in a case.
  std::memcpy(record, numeric, static_cast<std::size_t>(pipeline.numericBytes));
  std::memcpy(record + pipeline.numericBytes, text,
              static_cast<std::size_t>(layout.recordBytes - pipeline.numericBytes));
  if (++block.count == pipeline.casesPerBlock) {
    pipeline.filling = nullptr;
    submit(pipeline, &block);
  }
  return pipeline.out->error == 0;
}

bool finishPipeline(RowPipeline& pipeline) {
  if (pipeline.filling && pipeline.filling->count > 0) submit(pipeline, pipeline.filling);
  pipeline.filling = nullptr;
  while (!pipeline.inOrder.empty()) writeOldest(pipeline);
  stopWorkers(pipeline);
  return pipeline.out->error == 0;
}

}  // namespace tramo
