// The package installs none of the programs' signal handlers: R has its
// own, and an interrupt reaches the package's loops through R
// (interruptPending). The DOS layer's look for an ending signal, made
// while it works, then never finds one.
#include "platform/host/signals.h"

namespace tramo {

int pendingEndSignal() { return 0; }

void endOnSignal() {}

}  // namespace tramo
