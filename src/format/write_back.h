// The write-back of an output started while it is written: the kernel
// begins to write what the file holds to the disk in steps of a few
// megabytes, so that the sync at the end waits for less. Advice only: it
// changes nothing of what a sync guarantees, and a file system without it
// is synced whole at the end as before.
#pragma once

#include <cstdint>

namespace tramo {

struct WriteBack {
  int fd = -1;
  std::int64_t from = 0;  // where the write-back started last ends
};

// The file holds its bytes up to `end`: starts their write-back once they
// are a step past the last start.
void startWriteBack(WriteBack& writeBack, std::int64_t end);

}  // namespace tramo
