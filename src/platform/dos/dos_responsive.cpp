// The end-signal checks while the DOS layer works.
#include <ctime>

#include "platform/dos/dos.h"
#include "platform/host/signals.h"

namespace tramo {

void keepResponsive(Dos& dos) {
  // The clock is read on every 32nd call only; a call costs a few
  // nanoseconds otherwise.
  if ((++dos.busyCalls & 31u) != 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  long long elapsed = (static_cast<long long>(now.tv_sec) - dos.lastBusyCheck.tv_sec) * 1'000'000'000LL +
                      (now.tv_nsec - dos.lastBusyCheck.tv_nsec);
  if (elapsed < 20'000'000) return;
  dos.lastBusyCheck = now;
  endOnSignal();
  if (dos.onBusy) dos.onBusy(dos.busyContext);
}

}  // namespace tramo
