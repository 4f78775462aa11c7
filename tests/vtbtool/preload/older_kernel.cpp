// Preloaded (LD_PRELOAD) into vtbtool by its tests, to run the publication
// paths of a kernel or file system that lacks what this one has: with
// TRAMO_NO_TMPFILE set, openat refuses O_TMPFILE (EOPNOTSUPP, as a file
// system without unnamed files does); with TRAMO_NO_RENAMEAT2 set, renameat2
// fails with EINVAL (as a kernel or file system without RENAME_NOREPLACE);
// with TRAMO_NO_EMPTY_PATH_LINK set, linkat refuses AT_EMPTY_PATH (ENOENT,
// as a kernel before 6.10 does for a process without CAP_DAC_READ_SEARCH).
// Each refusal appends a line to the file named by TRAMO_REFUSALS_LOG, so a
// test can tell the fallback really ran.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

void noteRefusal(const char* what) {
  const char* log = std::getenv("TRAMO_REFUSALS_LOG");
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)!::write(fd, what, std::strlen(what));
  ::close(fd);
}

using OpenAt = int (*)(int, const char*, int, ...);

int openAt(const char* symbol, int directory, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("TRAMO_NO_TMPFILE") != nullptr) {
    noteRefusal("O_TMPFILE\n");
    errno = EOPNOTSUPP;
    return -1;
  }
  static const auto realOpenAt = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, "openat"));
  static const auto realOpenAt64 = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, "openat64"));
  const OpenAt real = std::strcmp(symbol, "openat64") == 0 && realOpenAt64 ? realOpenAt64 : realOpenAt;
  return real(directory, path, flags, mode);
}

mode_t modeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openAt("openat", directory, path, flags, mode);
}

extern "C" int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return openAt("openat64", directory, path, flags, mode);
}

extern "C" int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
  if (std::getenv("TRAMO_NO_RENAMEAT2") != nullptr) {
    noteRefusal("renameat2\n");
    errno = EINVAL;
    return -1;
  }
  using RenameAt2 = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto real = reinterpret_cast<RenameAt2>(::dlsym(RTLD_NEXT, "renameat2"));
  return real(fromDirectory, from, toDirectory, to, flags);
}

extern "C" int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && std::getenv("TRAMO_NO_EMPTY_PATH_LINK") != nullptr) {
    noteRefusal("AT_EMPTY_PATH\n");
    errno = ENOENT;
    return -1;
  }
  using LinkAt = int (*)(int, const char*, int, const char*, int);
  static const auto real = reinterpret_cast<LinkAt>(::dlsym(RTLD_NEXT, "linkat"));
  return real(fromDirectory, from, toDirectory, to, flags);
}
