#include "vtbtool/jobs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "vtbtool/stop.h"

namespace tramo {

int coreCount() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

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

JobsRun runJobs(Tool& tool, const std::vector<std::string>& keys, int jobs, const JobWork& work,
                JobsProgress* progress) {
  JobsRun run;
  const std::size_t count = keys.size();
  // Chains in order of their first input.
  std::vector<std::vector<std::size_t>> chains;
  std::vector<std::size_t> chainOf(count);
  std::map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t chain = chains.size();
    if (!keys[i].empty()) {
      auto [at, added] = byKey.try_emplace(keys[i], chain);
      chain = at->second;
      if (!added) {
        chains[chain].push_back(i);
        chainOf[i] = chain;
        continue;
      }
    }
    chains.push_back({i});
    chainOf[i] = chain;
  }
  run.chains = chains.size();

  std::vector<std::unique_ptr<Gathered>> gathered(count);
  for (auto& g : gathered) g = std::make_unique<Gathered>();
  std::mutex lock;
  std::condition_variable changed;
  std::size_t nextChain = 0;
  auto worker = [&] {
    for (;;) {
      std::size_t chain;
      {
        std::lock_guard guard(lock);
        if (nextChain >= chains.size() || stopSignal() != 0) return;
        chain = nextChain++;
      }
      for (std::size_t item : chains[chain]) {
        Gathered& mine = *gathered[item];
        if (stopSignal() != 0)
          mine.stopped = true;
        else
          workInto(mine, item, chain, tool.quiet, work);
        {
          std::lock_guard guard(lock);
          mine.done = true;
        }
        if (progress) progress->finished(item);
        changed.notify_all();
      }
    }
  };
  const int threads =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, jobs)), chains.size()));
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  // A host that starts fewer threads (a limit on processes) gets the run
  // with fewer; with none, this thread works through the inputs itself.
  try {
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  } catch (const std::system_error&) {
  }
  if (pool.empty()) worker();

  // Prints each input's messages and data at its turn. After a stopping
  // signal the workers end their chains without beginning another input;
  // what finished before it, from the first input on, is still printed.
  auto print = [&](std::size_t i) {
    Gathered& g = *gathered[i];
    if (g.outSize) put(tool.out, std::string_view(g.outBytes, g.outSize));
    if (g.errSize && progress) progress->clear();
    if (g.errSize) std::fwrite(g.errBytes, 1, g.errSize, tool.err);
    if (g.outError && tool.out.error == 0) tool.out.error = g.outError;
    if (g.status != exitSuccess) tool.status = g.status;
    run.finished = i + 1;
  };
  std::size_t i = 0;
  for (; i < count; ++i) {
    {
      std::unique_lock guard(lock);
      // A signal does not wake this wait; it is looked for between waits.
      while (!gathered[i]->done && stopSignal() == 0) {
        changed.wait_for(guard, std::chrono::milliseconds(50));
        if (progress) progress->draw();
      }
      if (!gathered[i]->done) break;
    }
    if (gathered[i]->stopped) break;
    print(i);
    if (progress) progress->draw();
  }
  for (auto& thread : pool) thread.join();
  for (; i < count && gathered[i]->done && !gathered[i]->stopped; ++i) print(i);
  if (progress) progress->clear();
  return run;
}

}  // namespace tramo
