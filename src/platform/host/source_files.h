// Sources: how every reader opens an input and tells whether another process
// changed it while it was read. openSourceReadOnly opens for reading only (no
// write shows up for file watchers, no read lease breaks); a
// SourceFingerprint taken when reading starts and compared after the last
// read tells a file changed meanwhile.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>

namespace tramo {

// The source's size, modification or change time differ from when reading
// began. A negative code, no errno.
inline constexpr int sourceChanged = -1003;

// Opens `path` read-only. Returns 0 or errno.
[[nodiscard]] int openSourceReadOnly(const std::string& path, int& fd);

struct SourceFingerprint {
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
  dev_t device = 0;
  ino_t inode = 0;
};
[[nodiscard]] int takeFingerprint(int fd, SourceFingerprint& print);
// The same from a status just taken of the open file.
void fingerprintOf(const struct stat& info, SourceFingerprint& print);
// 0 when the open file still matches `print`, sourceChanged, or errno.
[[nodiscard]] int compareFingerprint(int fd, const SourceFingerprint& print);

}  // namespace tramo
