#include "platform/publication/temporary_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/host/signals.h"
#include "platform/publication/publication.h"

namespace tramo {

namespace {

// The registry of named temporary files, read by a signal handler: fixed
// slots, each claimed (1) while it is filled and live (2) when it holds a
// name the handler may unlink.
constexpr int registrySlots = 256;
constexpr std::size_t nameBytes = 40;
struct RegistrySlot {
  std::atomic<int> state{0};
  int directoryFd = -1;
  int flags = 0;  // AT_REMOVEDIR for a private directory
  char name[nameBytes] = {};
};
RegistrySlot registry[registrySlots];

void removeAndEndBySignal(int signal) {
  removeRegisteredTemporaries();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
}

}  // namespace

int registerName(int directoryFd, const std::string& name, bool directory) {
  if (name.size() >= nameBytes) return -1;
  for (int i = 0; i < registrySlots; ++i) {
    int expected = 0;
    if (!registry[i].state.compare_exchange_strong(expected, 1)) continue;
    registry[i].directoryFd = directoryFd;
    registry[i].flags = directory ? AT_REMOVEDIR : 0;
    std::memcpy(registry[i].name, name.c_str(), name.size() + 1);
    registry[i].state.store(2);
    // The terminal program ends by its own handlers: they call this too.
    setDeathHook(removeRegisteredTemporaries);
    return i;
  }
  return -1;
}

void forgetName(int& slot) {
  if (slot >= 0) registry[slot].state.store(0);
  slot = -1;
}

void removeRegisteredTemporaries() {
  // The files first: a private directory goes only once empty.
  for (int flags : {0, AT_REMOVEDIR})
    for (auto& slot : registry)
      if (slot.state.load() == 2 && slot.flags == flags) ::unlinkat(slot.directoryFd, slot.name, flags);
}

void installTemporaryRemoval() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Only where the signal would end the process as it stands: a handler
    // the program set is left alone.
    auto removeOn = [](int signal) {
      struct sigaction now = {};
      if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL || (now.sa_flags & SA_SIGINFO)) return;
      struct sigaction action = {};
      action.sa_handler = removeAndEndBySignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_NODEFER;
      ::sigaction(signal, &action, nullptr);
    };
    for (int signal :
         {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
          SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS})
      removeOn(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) removeOn(signal);
  });
}

}  // namespace tramo
