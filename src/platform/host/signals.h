// The signals of a terminal program.
// - SIGINT (Ctrl-C), SIGQUIT (Ctrl-\), SIGTERM, SIGHUP and SIGXCPU (the
//   CPU-time limit: the hard limit's SIGKILL follows only later) end the
//   program in order: their handlers only note the signal; the terminal
//   backend looks at the note whenever it waits or polls for keys, and the
//   DOS layer every few tens of milliseconds while it works
//   (keepResponsive); either ends the program through ProgramEnd, so files
//   are closed and the terminal restored on the way out.
// - SIGWINCH and SIGCONT are noted for the backend (resize, repaint).
// - SIGPIPE and SIGXFSZ are ignored: a write then fails (EPIPE, EFBIG) and
//   is reported like any failed write.
// - Every other signal that ends a process ends it as before, but first
//   removes the named temporary files of outputs not yet done and gives the
//   terminal back: its modes are set again and the alternate screen is
//   left, from the handler, with async-signal-safe calls only.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace tramo {

// Installs the handlers. Call before the terminal is set up, so that ncurses
// leaves these signals to us. Returns 0, or the first signal whose handler
// the host refused (errno tells why); the others are installed all the same.
[[nodiscard]] int installEndSignalHandlers();

// The ending signal that has arrived, or 0 (for a wait that must not end
// the program itself).
[[nodiscard]] int pendingEndSignal();

// Throws ProgramEnd{128 + signal} when an ending signal has arrived.
void endOnSignal();

// While one lives, the ending signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGXCPU) are blocked: one sent meanwhile waits, and arrives once it is
// released (or destroyed). A writer holds them from its last look at them
// (endOnSignal) until an output has its name, so an end asked for before
// the look keeps the old file and one asked for after it finds the new one.
struct EndSignalsHeld {
  sigset_t previous;
  bool held = false;

  EndSignalsHeld();
  void release();
  ~EndSignalsHeld() { release(); }
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
};

// Ends the process by `signal` itself, with the signal's default action but
// no core dump, once the program has ended in order after it: a shell sees
// the program killed by the signal, so a loop or script around it stops at
// Ctrl-C too, instead of running on as after an ordinary exit.
[[noreturn]] void endBySignal(int signal);

// True once after each SIGWINCH or SIGCONT that arrived since the last call.
[[nodiscard]] bool takeResizeSignal();
[[nodiscard]] bool takeContinueSignal();

// What a dying program writes to give the terminal back: `modes` are set on
// standard input and `reset` is written to standard output. Given once the
// terminal is taken over; `reset` is copied (at most 255 bytes are kept).
void armTerminalRestore(const termios& modes, std::string_view reset);
// The terminal has been given back in order.
void disarmTerminalRestore();

// What a room above registers to be done, async-signal-safely, by the
// handler of a signal that ends the process before it ends it (publication
// removes its named temporary files). One hook; a later call replaces it.
void setDeathHook(void (*hook)());

}  // namespace tramo
