#include "vtbtool/jobs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/host/cores.h"
#include "vtbtool/stop.h"

namespace tramo {

int coreCount() { return usableCores(); }

int jobsWanted(int requested) { return requested > 0 ? requested : coreCount(); }

std::string outputKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

namespace {

// What one input printed, in memory until its turn comes.
struct Gathered {
  char* outBytes = nullptr;
  std::size_t outSize = 0;
  char* errBytes = nullptr;
  std::size_t errSize = 0;
  int status = exitSuccess;
  int outError = 0;
  bool done = false;     // worked through
  bool stopped = false;  // ended by a stopping signal, or never begun
  ~Gathered() {
    std::free(outBytes);
    std::free(errBytes);
  }
};

// Runs one input into memory streams.
void workInto(Gathered& gathered, std::size_t item, std::size_t chain, bool quiet, const JobWork& work) {
  std::FILE* out = ::open_memstream(&gathered.outBytes, &gathered.outSize);
  std::FILE* err = ::open_memstream(&gathered.errBytes, &gathered.errSize);
  if (!out || !err) {
    // No memory for the messages: the input fails, and says so at its turn.
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    gathered.status = exitSomeFileFailed;
    gathered.outError = ENOMEM;
    return;
  }
  Tool tool;
  tool.out = Output{out};
  tool.err = err;
  tool.quiet = quiet;
  try {
    work(item, chain, tool);
  } catch (const Stopped&) {
    gathered.stopped = true;
  } catch (const std::bad_alloc&) {
    tool.status = exitSomeFileFailed;
    tool.out.error = ENOMEM;
  }
  if (!flushOutput(tool.out) && gathered.outError == 0) gathered.outError = tool.out.error;
  std::fclose(out);
  std::fclose(err);
  gathered.status = tool.status;
  if (stopSignal() != 0) gathered.stopped = true;
}

}  // namespace

JobsRun runJobs(Tool& tool, const std::vector<std::string>& keys, int jobs, const JobWork& work, JobsProgress* progress,
                const std::function<void(std::size_t chain)>& chainDone) {
  JobsRun run;
  const std::size_t count = keys.size();
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  // Each input's chain (numbered in order of its first input) and the
  // input of its chain before it, which must be worked through first.
  std::vector<std::size_t> chainOf(count), before(count, none);
  std::vector<bool> lastOfChain(count, true);
  {
    // Inputs of one key next to each other, each after the one before it.
    std::vector<std::size_t> byKey(count);
    for (std::size_t i = 0; i < count; ++i) byKey[i] = i;
    std::stable_sort(byKey.begin(), byKey.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    for (std::size_t k = 1; k < count; ++k) {
      const std::size_t i = byKey[k], previous = byKey[k - 1];
      if (!keys[i].empty() && keys[i] == keys[previous]) {
        before[i] = previous;
        lastOfChain[previous] = false;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) chainOf[i] = before[i] == none ? run.chains++ : chainOf[before[i]];

  // What an input gathered is kept from when it begins until it is printed,
  // and an input begins only within `window` inputs of the next to print:
  // the run holds what at most that many inputs printed, however many there are.
  enum : std::uint8_t { waiting, working, worked };
  std::vector<std::uint8_t> state(count, waiting);
  std::vector<std::unique_ptr<Gathered>> gathered(count);
  const std::size_t threads =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(1, jobs)), std::max<std::size_t>(1, run.chains));
  const std::size_t window = 16 * threads;
  std::mutex lock;
  std::condition_variable changed;
  std::size_t printing = 0;  // the next input to print
  std::size_t searched = 0;  // the inputs before it have all begun
  // The first input that may begin now, or `none`: the next to print can
  // always begin once it is its turn (its chain's inputs before it are printed).
  auto nextToBegin = [&]() -> std::size_t {
    while (searched < count && state[searched] != waiting) ++searched;
    for (std::size_t i = searched; i < count && i < printing + window; ++i)
      if (state[i] == waiting && (before[i] == none || state[before[i]] == worked)) return i;
    return none;
  };
  auto worker = [&] {
    std::unique_lock guard(lock);
    for (;;) {
      if (runStopping() || searched >= count) return;
      const std::size_t item = nextToBegin();
      if (item == none) {
        if (searched >= count) return;
        // A signal does not wake this wait; it is looked for between waits.
        changed.wait_for(guard, std::chrono::milliseconds(50));
        continue;
      }
      state[item] = working;
      guard.unlock();
      auto mine = std::make_unique<Gathered>();
      if (runStopping())
        mine->stopped = true;
      else
        workInto(*mine, item, chainOf[item], tool.quiet, work);
      if (chainDone && lastOfChain[item]) chainDone(chainOf[item]);
      if (progress) progress->finished(item);
      guard.lock();
      gathered[item] = std::move(mine);
      state[item] = worked;
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  // A host that starts fewer threads (a limit on processes) gets the run
  // with fewer; with none, this thread works through the inputs itself,
  // printing each at once.
  try {
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  } catch (const std::system_error&) {
  }

  // Prints each input's messages and data at its turn, and lets what it
  // gathered go. After a stopping signal the workers begin no other input;
  // what finished before it, from the first input on, is still printed.
  auto print = [&](std::size_t i) {
    std::unique_ptr<Gathered> g = std::move(gathered[i]);
    if (g->outSize) put(tool.out, std::string_view(g->outBytes, g->outSize));
    if (g->errSize && progress) progress->clear();
    if (g->errSize) std::fwrite(g->errBytes, 1, g->errSize, tool.err);
    if (g->outError && tool.out.error == 0) tool.out.error = g->outError;
    if (g->status != exitSuccess) tool.status = g->status;
    run.finished = i + 1;
  };
  if (pool.empty()) {
    for (std::size_t i = 0; i < count && !runStopping(); ++i) {
      gathered[i] = std::make_unique<Gathered>();
      workInto(*gathered[i], i, chainOf[i], tool.quiet, work);
      if (chainDone && lastOfChain[i]) chainDone(chainOf[i]);
      if (progress) progress->finished(i);
      if (gathered[i]->stopped) break;
      print(i);
      if (progress) progress->draw();
    }
    if (progress) progress->clear();
    return run;
  }
  std::size_t i = 0;
  for (; i < count; ++i) {
    {
      std::unique_lock guard(lock);
      while (state[i] != worked && !runStopping()) {
        changed.wait_for(guard, std::chrono::milliseconds(50));
        if (progress) progress->draw();
      }
      if (state[i] != worked || gathered[i]->stopped) break;
    }
    print(i);
    if (progress) progress->draw();
    {
      std::lock_guard guard(lock);
      printing = i + 1;
    }
    changed.notify_all();
  }
  for (auto& thread : pool) thread.join();
  for (; i < count && state[i] == worked && !gathered[i]->stopped; ++i) print(i);
  if (progress) progress->clear();
  return run;
}

}  // namespace tramo
