/*
 * Passes one job at a time through a ring of slots: block n uses slot n % slots.size(), formatters
 * claim blocks by advancing nextTaken, and the writer drains them by advancing nextWritten. begin
 * resets the shared state; then writeFileRows announces the whole block count at once, or
 * feedRecord raises it block by block until endFedRows, and finish waits for both sides to go
 * quiet. While threads run, one mutex guards the counters and flags, and a slot's contents are
 * touched unlocked by the side that holds it. Without formatters the calling thread does the work
 * through slot 0.
 */
#include "vtbtool/row_pipeline.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

#include "vtbtool/row_blocks.h"
#include "vtbtool/stop.h"

namespace tramo {

namespace {

// How often a waiting caller looks for a stopping signal and draws progress.
constexpr auto lookInterval = std::chrono::milliseconds(100);

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU}) sigaddset(&set, signal);
  return set;
}

// Call with the mutex held. The last bound keeps a block out of a slot not yet written: with 4
// slots and nextWritten 3, blocks 3 to 6 may be taken, and block 7 waits because it shares slot 3
// with block 3.
bool mayTake(const RowWorkers& w) {
  return w.job && !w.abandoned && w.nextTaken < w.blocks &&
         w.nextTaken < w.nextWritten + static_cast<std::int64_t>(w.slots.size());
}

void format(RowWorkers& w, RowWorker& me) {
  std::unique_lock lock(w.mutex);
  for (;;) {
    w.workArrived.wait(lock, [&] { return w.closing || mayTake(w); });
    if (w.closing) return;
    const std::int64_t block = w.nextTaken++;
    RowSlot& slot = *w.slots[static_cast<std::size_t>(block % static_cast<std::int64_t>(w.slots.size()))];
    // Counted before the lock is released, so finish cannot end the job while this thread still
    // uses the reference to it.
    ++w.busy;
    const RowJob& job = *w.job;
    const std::int64_t perBlock = w.casesPerBlock;
    lock.unlock();
    // Nothing may escape a thread: what went wrong goes to the caller.
    slot.failure = nullptr;
    // After a signal the block is left unfilled but still passes through the bookkeeping below, so
    // busy comes back down.
    if (stopSignal() == 0) try {
        fillBlock(job, perBlock, block, slot, me);
      } catch (...) {
        slot.failure = std::current_exception();
      }
    lock.lock();
    // Set under the same lock as formatted: the writer looks at abandoned first and so does not
    // write a slot that was skipped.
    if (stopSignal() != 0) {
      w.run.stopped = true;
      w.abandoned = true;
    }
    slot.formatted = true;
    --w.busy;
    w.blockFormatted.notify_one();
    if (w.busy == 0) w.progressed.notify_one();
  }
}

// Takes in what writing a slot met; false when the file's rows end there.
bool settleSlot(RowWorkers& w, RowSlot& slot) {
  addCounts(w.run.totals, slot.counts);
  w.run.casesWritten += slot.count;
  // The first failure is kept; finish raises it on the calling thread.
  if (slot.failure && !w.failure) w.failure = slot.failure;
  if (slot.readError) w.run.readError = slot.readError;
  if (slot.cutShort) w.run.cutShort = true;
  if (stopSignal() != 0) w.run.stopped = true;
  // Must be cleared before nextWritten advances, or the writer would take this text again for the
  // block one ring later.
  slot.formatted = false;
  slot.count = 0;
  return !(slot.failure || slot.readError || slot.cutShort || w.job->out->error != 0 || w.run.stopped);
}

void write(RowWorkers& w) {
  std::unique_lock lock(w.mutex);
  for (;;) {
    w.blockFormatted.wait(lock, [&] {
      if (w.closing) return true;
      // writerDone keeps the writer asleep after a job until begin clears it for the next.
      if (!w.job || w.writerDone) return false;
      if (w.abandoned || (w.allBlocks && w.nextWritten == w.blocks)) return true;
      return w.nextWritten < w.blocks &&
             w.slots[static_cast<std::size_t>(w.nextWritten % static_cast<std::int64_t>(w.slots.size()))]->formatted;
    });
    if (w.closing) return;
    // A job of zero blocks ends here at once, since nextWritten and blocks are both 0 when
    // allBlocks is set.
    if (w.abandoned || (w.allBlocks && w.nextWritten == w.blocks)) {
      w.writerDone = true;
      w.progressed.notify_all();
      continue;
    }
    RowSlot& slot = *w.slots[static_cast<std::size_t>(w.nextWritten % static_cast<std::int64_t>(w.slots.size()))];
    Output& out = *w.job->out;
    // The slot can be read unlocked: until nextWritten advances, mayTake lets no formatter claim
    // another block that falls on it.
    lock.unlock();
    if (!slot.failure && stopSignal() == 0) {
      putLarge(out, std::string_view(slot.text.data(), slot.length));
      if (w.job->startWriteBack) startWriteBack(out, w.writeBack);
    }
    lock.lock();
    if (!settleSlot(w, slot)) w.abandoned = true;
    ++w.nextWritten;
    // One more block may be taken; only the caller waits for progress.
    w.workArrived.notify_one();
    w.progressed.notify_one();
  }
}

void startThreads(RowWorkers& w) {
  // Set before anything can fail, so a failed start is not tried again for the next file.
  w.started = true;
  // A host that cannot start another thread (a limit on processes or on
  // address space) gets the run with the threads it could start; with
  // none, the calling thread formats and writes.
  try {
    w.writer = std::thread(write, std::ref(w));
  } catch (const std::system_error&) {
    return;
  }
  // Only the writer and the caller take the stopping signals, so that one
  // interrupts a write blocked on a full pipe.
  const sigset_t blocked = stopSignals();
  // A new thread inherits its creator's signal mask, so the signals are blocked just while the
  // formatters are made. The writer was made earlier and keeps the caller's mask.
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  try {
    for (int i = 0; i < w.formatters; ++i) w.threads.emplace_back(format, std::ref(w), std::ref(*w.workers[i]));
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // A writer alone would have nothing to write, so it is ended and joined; closing may then be
  // reset without the lock.
  if (w.threads.empty()) {
    {
      std::lock_guard lock(w.mutex);
      w.closing = true;
    }
    w.blockFormatted.notify_all();
    w.writer.join();
    w.closing = false;
  }
}

// Formatters imply a running writer, because startThreads makes the writer first.
bool threaded(const RowWorkers& w) { return !w.threads.empty(); }

// Makes the workers ready for `job`; returns the decoder's problem.
std::string begin(RowWorkers& w, const RowJob& job) {
  if (!w.started) startThreads(w);
  for (auto& worker : w.workers) {
    // A decoder is kept from file to file while the encoding stays the same. opened is cleared
    // before a new attempt, so a decoder that failed to open is not reused.
    if (worker->opened && worker->decoder.encoding == job.encoding) continue;
    worker->decoder = TextDecoder();
    worker->opened = false;
    if (std::string problem = openDecoder(worker->decoder, job.encoding); !problem.empty()) return problem;
    worker->opened = true;
  }
  // Counts the threads that really started, not those wanted: 3 formatters give 8 slots.
  const std::size_t slotCount = threaded(w) ? 2 * w.threads.size() + 2 : 1;
  while (w.slots.size() < slotCount) w.slots.push_back(std::make_unique<RowSlot>());
  w.slots.resize(slotCount);
  // A block holds at least one case, even when a single record exceeds blockRecordBytes; the inner
  // max avoids dividing by zero.
  w.casesPerBlock = std::max<std::int64_t>(1, blockRecordBytes / std::max(1, job.layout->recordBytes));
  const auto packedBytes = static_cast<std::size_t>(w.casesPerBlock * job.layout->recordBytes);
  for (auto& slot : w.slots) {
    // Clears whatever the last job left in the slot but keeps its two buffers, so their memory
    // serves again.
    RowSlot fresh;
    fresh.records = std::move(slot->records);
    fresh.text = std::move(slot->text);
    *slot = std::move(fresh);
    if ((job.fd < 0 || job.form == FileVariant::pc) && slot->records.size() < packedBytes)
      slot->records.resize(packedBytes);
  }
  std::lock_guard lock(w.mutex);
  w.run = {};
  w.failure = nullptr;
  w.blocks = 0;
  w.allBlocks = false;
  w.nextTaken = w.nextWritten = 0;
  w.abandoned = w.writerDone = false;
  w.filling = nullptr;
  w.writeBack = {};
  // Only the address is kept, so the job must outlive the run. No thread starts on it yet: blocks
  // is 0 and allBlocks is false until the caller announces work.
  w.job = &job;
  return {};
}

// Waits until the writer is done and no worker holds a block; ends the job.
RowRun finish(RowWorkers& w) {
  std::unique_lock lock(w.mutex);
  for (;;) {
    // Both are needed: after the writer gives up, a formatter may still be reading the job.
    if (w.writerDone && w.busy == 0) break;
    w.progressed.wait_for(lock, lookInterval);
    // Repeated on each pass until the writer is done, so a signal sent just before its write
    // blocks is followed by another.
    if (const int signal = stopSignal(); signal != 0) {
      w.run.stopped = true;
      w.abandoned = true;
      w.blockFormatted.notify_all();
      // The writer may be blocked on a full pipe: the signal ends the write.
      if (!w.writerDone) pthread_kill(w.writer.native_handle(), signal);
    }
    if (w.progress) {
      const std::int64_t written = w.run.casesWritten;
      // The callback runs unlocked so that a slow one does not hold up the threads.
      lock.unlock();
      w.progress(written);
      lock.lock();
    }
  }
  w.job = nullptr;
  w.progress = nullptr;
  RowRun run = w.run;
  // Raised only after the job is cleared, which leaves the workers ready for another file.
  if (w.failure) std::rethrow_exception(std::exchange(w.failure, nullptr));
  return run;
}

// Without threads: formats and writes block `block` here.
void formatAndWriteHere(RowWorkers& w, std::int64_t block, RowSlot& slot) {
  fillBlock(*w.job, w.casesPerBlock, block, slot, *w.workers[0]);
  putLarge(*w.job->out, std::string_view(slot.text.data(), slot.length));
  if (!settleSlot(w, slot)) w.abandoned = true;
}

}  // namespace

RowWorkers::RowWorkers(int formatterThreads) : formatters(std::max(1, formatterThreads)) {
  for (int i = 0; i < formatters; ++i) workers.push_back(std::make_unique<RowWorker>());
}

// closing wins over waiting work: each loop returns as soon as it sees it, and blocks not yet
// taken are dropped.
RowWorkers::~RowWorkers() {
  {
    std::lock_guard lock(mutex);
    closing = true;
  }
  workArrived.notify_all();
  blockFormatted.notify_all();
  for (auto& thread : threads) thread.join();
  if (writer.joinable()) writer.join();
}

std::string writeFileRows(RowWorkers& w, const RowJob& job, RowRun& run,
                          const std::function<void(std::int64_t)>& progress) {
  if (std::string problem = begin(w, job); !problem.empty()) {
    w.job = nullptr;
    return problem;
  }
  const std::int64_t cases = std::max<std::int64_t>(0, job.endCase - job.firstCase);
  // Rounds up: 10 cases at 4 per block make 3 blocks, the last with 2 cases.
  const std::int64_t blocks = (cases + w.casesPerBlock - 1) / w.casesPerBlock;
  if (progress && blocks > 0) progress(0);
  if (!threaded(w)) {
    for (std::int64_t block = 0; block < blocks && !w.abandoned; ++block) {
      if (stopSignal() != 0) {
        w.run.stopped = true;
        break;
      }
      formatAndWriteHere(w, block, *w.slots[0]);
      if (progress) progress(w.run.casesWritten);
    }
    w.job = nullptr;
    run = w.run;
    return {};
  }
  {
    std::lock_guard lock(w.mutex);
    w.blocks = blocks;
    w.allBlocks = true;
    w.progress = progress;
  }
  w.workArrived.notify_all();
  w.blockFormatted.notify_all();
  run = finish(w);
  return {};
}

std::string startFedRows(RowWorkers& w, const RowJob& job) {
  std::string problem = begin(w, job);
  if (!problem.empty()) w.job = nullptr;
  return problem;
}

bool feedRecord(RowWorkers& w, const std::uint8_t* numeric, const std::uint8_t* text) {
  if (!w.filling) {
    if (!threaded(w)) {
      if (w.abandoned) return false;
      w.filling = w.slots[0].get();
    } else {
      // blocks is the number of the block about to be filled. With 4 slots and nextWritten 2,
      // block 5 may use slot 1, but block 6 waits for block 2 to leave slot 2.
      std::unique_lock lock(w.mutex);
      // The next block's slot is free once the block before it in the ring is written.
      while (!w.abandoned && w.blocks >= w.nextWritten + static_cast<std::int64_t>(w.slots.size())) {
        w.progressed.wait_for(lock, lookInterval);
        if (stopSignal() != 0) w.abandoned = w.run.stopped = true;
      }
      if (w.abandoned) return false;
      w.filling = w.slots[static_cast<std::size_t>(w.blocks % static_cast<std::int64_t>(w.slots.size()))].get();
    }
    w.filling->count = 0;
  }
  RowSlot& slot = *w.filling;
  const TableLayout& layout = *w.job->layout;
  std::uint8_t* record = slot.records.data() + slot.count * layout.recordBytes;
  // The packed record: numeric values, then the text, as they lie in a case.
  const int numericBytes = w.job->shape.numericBytes;
  std::memcpy(record, numeric, static_cast<std::size_t>(numericBytes));
  std::memcpy(record + numericBytes, text, static_cast<std::size_t>(layout.recordBytes - numericBytes));
  // Until the block is full, blocks is not raised, so no formatter can see the slot being filled.
  if (++slot.count < w.casesPerBlock) return true;
  w.filling = nullptr;
  if (!threaded(w)) {
    formatAndWriteHere(w, 0, slot);
    return !w.abandoned;
  }
  std::lock_guard lock(w.mutex);
  // This hands the slot to the formatters; the caller must not touch it afterwards.
  ++w.blocks;
  w.workArrived.notify_one();
  return !w.abandoned;
}

RowRun endFedRows(RowWorkers& w) {
  if (!threaded(w)) {
    if (w.filling && w.filling->count > 0 && !w.abandoned) formatAndWriteHere(w, 0, *w.filling);
    w.filling = nullptr;
    w.job = nullptr;
    return w.run;
  }
  {
    std::lock_guard lock(w.mutex);
    // Hands over a last block that is only partly full; its slot's count tells how many cases it
    // holds.
    if (w.filling && w.filling->count > 0) ++w.blocks;
    w.filling = nullptr;
    w.allBlocks = true;
  }
  w.workArrived.notify_all();
  w.blockFormatted.notify_all();
  return finish(w);
}

}  // namespace tramo
