// The signals that end the program: SIGINT (Ctrl-C), SIGTERM and SIGHUP.
// Their handlers only note which signal arrived; the terminal backend looks
// at the note whenever it waits or polls for keys and ends the program
// through ProgramEnd, so files are closed and the terminal restored on the
// way out.
#pragma once

namespace tramo {

// Installs the handlers. Call before the terminal is set up, so that ncurses
// leaves these signals to us.
void installEndSignalHandlers();

// The ending signal that has arrived, or 0.
int pendingEndSignal();

// Throws ProgramEnd{128 + signal} when an ending signal has arrived.
void endOnSignal();

}  // namespace tramo
