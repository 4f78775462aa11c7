// Preloaded into tramo by the end-to-end tests (LD_PRELOAD), so that a test
// can hold a translation at a point it sees instead of racing it: while the
// file named by TRAMO_E2E_HOLD exists, the next write to a regular file
// removes it and stops the process (SIGSTOP) before the write is made. The
// test sees the process stopped (state T), acts, and continues it. The file
// named by TRAMO_E2E_HOLD_SYNC does the same for the next fsync of a
// regular file, before it is made.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

void holdIfAsked(int fd, const char* variable = "TRAMO_E2E_HOLD") {
  const char* const hold = std::getenv(variable);
  struct stat info {};
  if (hold != nullptr && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::unlink(hold) == 0) std::raise(SIGSTOP);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<Pwrite>(::dlsym(RTLD_NEXT, "pwrite"));
  holdIfAsked(fd);
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<Pwrite>(::dlsym(RTLD_NEXT, "pwrite64"));
  holdIfAsked(fd);
  return real(fd, buffer, count, offset);
}

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  holdIfAsked(fd, "TRAMO_E2E_HOLD_SYNC");
  return real(fd);
}
