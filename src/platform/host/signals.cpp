#include "platform/host/signals.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/host/program_end.h"

namespace tramo {

namespace {

volatile std::sig_atomic_t endSignal = 0;
volatile std::sig_atomic_t resizeSignal = 0;
volatile std::sig_atomic_t continueSignal = 0;

// What the death handler needs, prepared beforehand.
volatile std::sig_atomic_t restoreArmed = 0;
termios restoreModes;
char restoreBytes[256];
std::size_t restoreLength = 0;

std::atomic<void (*)()> deathHook{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void noteEndSignal(int signal) { endSignal = signal; }
void noteResize(int) { resizeSignal = 1; }
void noteContinue(int) { continueSignal = 1; }

// Gives the terminal back, then lets the signal end the process with its
// default action, so the exit status is the one the signal gives.
void restoreAndDie(int signal) {
  int savedErrno = errno;
  // A temporary file with a name is no output: it goes before the process.
  if (auto hook = deathHook.load()) hook();
  if (restoreArmed) {
    restoreArmed = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &restoreModes);
    std::size_t done = 0;
    while (done < restoreLength) {
      ssize_t n = write(STDOUT_FILENO, restoreBytes + done, restoreLength - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  // Raised again with this handler still in place, the signal would come
  // straight back here: end without it.
  if (sigaction(signal, &fallback, nullptr) != 0) _exit(128 + signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  errno = savedErrno;  // a signal caught elsewhere meanwhile: carry on
}

bool handle(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking wait for the terminal returns at once, so the
  // signal is seen without waiting for the wait's timeout.
  action.sa_flags = 0;
  return sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

int installEndSignalHandlers() {
  int missed = 0;
  auto install = [&](int signal, void (*handler)(int)) {
    if (!handle(signal, handler) && missed == 0) missed = signal;
  };
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU}) install(signal, noteEndSignal);
  install(SIGWINCH, noteResize);
  install(SIGCONT, noteContinue);
  for (int signal : {SIGPIPE, SIGXFSZ}) install(signal, SIG_IGN);
  for (int signal : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGSTKFLT, SIGVTALRM,
                     SIGPROF, SIGIO, SIGPWR, SIGSYS})
    install(signal, restoreAndDie);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal, restoreAndDie);
  return missed;
}

int pendingEndSignal() { return endSignal; }

void endOnSignal() {
  if (int signal = endSignal; signal != 0) throw ProgramEnd{128 + signal};
}

EndSignalsHeld::EndSignalsHeld() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU}) sigaddset(&ending, signal);
  held = sigprocmask(SIG_BLOCK, &ending, &previous) == 0;
}

void EndSignalsHeld::release() {
  if (!held) return;
  held = false;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool takeResizeSignal() {
  if (!resizeSignal) return false;
  resizeSignal = 0;
  return true;
}

bool takeContinueSignal() {
  if (!continueSignal) return false;
  continueSignal = 0;
  return true;
}

void armTerminalRestore(const termios& modes, std::string_view reset) {
  restoreArmed = 0;
  restoreModes = modes;
  restoreLength = std::min(reset.size(), sizeof restoreBytes - 1);
  std::memcpy(restoreBytes, reset.data(), restoreLength);
  restoreArmed = 1;
}

void endBySignal(int signal) {
  // Ctrl-Backslash is a way to quit, not a fault: no core, not even to a
  // core handler that the kernel would run whatever the limit.
  rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  std::_Exit(128 + signal);  // not reached: the signal ends the process
}

void disarmTerminalRestore() { restoreArmed = 0; }

void setDeathHook(void (*hook)()) { deathHook.store(hook); }

}  // namespace tramo
