// How many cores this process may run on: the threads a run starts by
// default.
#pragma once

namespace tramo {

// The cores of the process's affinity mask (taskset, a cgroup's cpuset), at
// least 1; the machine's cores where the mask cannot be read.
int usableCores();

}  // namespace tramo
