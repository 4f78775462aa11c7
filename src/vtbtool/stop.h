// Signals that stop a run: SIGINT, SIGTERM, SIGHUP, SIGQUIT, and SIGXCPU
// for a CPU-time limit. The handler only notes the signal; the commands
// look at the note between files and while they work, remove what they
// have not finished, and main then ends the program by that signal.
#pragma once

namespace tramo {

// Installs the handlers, and has SIGXFSZ ignored so that a file-size limit
// shows as a failed write (which is cleaned up) rather than ending the run.
void installStopHandlers();

// The stopping signal that arrived, or 0.
int stopSignal();

// A run halted by its own commands (its output directory lost): no input
// begins after the first halt, as after a stopping signal, but the program
// ends by its status, not by a signal. The first call returns true.
bool haltRun();
bool runHalted();
// A stopping signal arrived or the run was halted.
inline bool runStopping() { return stopSignal() != 0 || runHalted(); }

// Thrown from inside a translation when a stopping signal has arrived, so
// that everything opened on the way unwinds and the output is removed.
struct Stopped {};

}  // namespace tramo
