#include "platform/signals.h"

#include <csignal>
#include <initializer_list>

#include "platform/program_end.h"

namespace tramo {

namespace {

volatile std::sig_atomic_t endSignal = 0;

void noteEndSignal(int signal) { endSignal = signal; }

}  // namespace

void installEndSignalHandlers() {
  struct sigaction action = {};
  action.sa_handler = noteEndSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read of the terminal returns at once, so the
  // signal is seen without waiting for the read's timeout.
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

int pendingEndSignal() { return endSignal; }

void endOnSignal() {
  if (int signal = endSignal; signal != 0) throw ProgramEnd{128 + signal};
}

}  // namespace tramo
