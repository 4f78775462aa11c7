/*
 * Asks the kernel to start writing out the bytes added since the last start, once they reach 8
 * MiB.
 */
#include "format/write_back.h"

#include <fcntl.h>

namespace tramo {

void startWriteBack(WriteBack& writeBack, std::int64_t end) {
  constexpr std::int64_t step = 8 << 20;
  if (writeBack.fd < 0 || end - writeBack.from < step) return;
  (void)::sync_file_range(writeBack.fd, writeBack.from, end - writeBack.from, SYNC_FILE_RANGE_WRITE);
  writeBack.from = end;
}

}  // namespace tramo
