#include "vtbtool/stop.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace tramo {

namespace {

// Read by every thread of a run with several jobs; a lock-free atomic may
// be written by a signal handler.
std::atomic<int> noted = 0;
static_assert(std::atomic<int>::is_always_lock_free);

void noteSignal(int signal) { noted = signal; }

}  // namespace

void installStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write blocked on a full pipe returns, and the run ends.
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU})
    if (sigaction(signal, &action, nullptr) != 0) std::abort();
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGXFSZ, &ignore, nullptr) != 0) std::abort();
}

int stopSignal() { return noted; }

namespace {
std::atomic<bool> halted = false;
}  // namespace

bool haltRun() { return !halted.exchange(true); }

bool runHalted() { return halted; }

}  // namespace tramo
