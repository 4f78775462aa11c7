/*
 * Asks the scheduler first, then the C++ library, whose hardware_concurrency may answer 0, hence
 * the floor of 1.
 */
#include "platform/host/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tramo {

int usableCores() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(1, CPU_COUNT(&mask));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace tramo
