// The package installs none of the programs' signal handlers: R has its
// own, and an interrupt reaches the package's loops through R
// (interruptPending). The DOS layer's look for an ending signal, made
// while it works, then never finds one, and no handler calls the hook that
// publication sets (a write interrupted through R removes its temporary
// file on the way out instead).
#include "platform/host/signals.h"

namespace tramo {

int pendingEndSignal() { return 0; }

void endOnSignal() {}

void setDeathHook(void (*)()) {}

}  // namespace tramo
