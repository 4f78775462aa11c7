#include <stdexcept>

#include "utilities/utilities.h"

namespace tramo {

// Rather than spinning on keyWaiting, the backend is asked to block until a
// key arrives; it queues the key without handing it over, and it brings the
// terminal up to date while it waits.
void waitUntilKeyWaiting(Console& console) {
  while (!keyWaiting(console)) {
    if (console.backend == nullptr) throw std::logic_error("waitUntilKeyWaiting: no key source");
    console.backend->waitForKeys(console);
  }
}

}  // namespace tramo
