#include "platform/host/host.h"

#include <dirent.h>
#include <linux/msdos_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace tramo {

namespace {

// An absolute path that the system refuses as too long (ENAMETOOLONG, over
// PATH_MAX), reached one directory at a time: a descriptor of its parent
// directory and its last component, so that path length never matters.
struct WalkedPath {
  int directoryFd = -1;
  std::string name;
  WalkedPath() = default;
  WalkedPath(const WalkedPath&) = delete;
  WalkedPath& operator=(const WalkedPath&) = delete;
  ~WalkedPath() {
    if (directoryFd >= 0) ::close(directoryFd);
  }
};

// False, errno set, when the path is not absolute or a directory on the way
// cannot be opened.
bool walkToParent(const char* path, WalkedPath& out) {
  const std::string_view whole(path);
  if (whole.empty() || whole[0] != '/') {
    errno = ENAMETOOLONG;
    return false;
  }
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t last = whole.find_last_of('/');
  const std::string_view parent = whole.substr(0, last);
  for (std::size_t start = 1; start < parent.size();) {
    std::size_t end = std::min(parent.find('/', start), parent.size());
    const std::string component(parent.substr(start, end - start));
    start = end + 1;
    if (component.empty()) continue;
    int next = ::openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    if (next < 0) {
      errno = error;
      return false;
    }
    fd = next;
  }
  out.directoryFd = fd;
  out.name = std::string(whole.substr(last + 1));
  if (out.name.empty()) out.name = ".";
  return true;
}

// Runs `call(directoryFd, name)` on a path: the path itself relative to
// AT_FDCWD, and where it is too long, its last component relative to its
// walked parent.
template <typename Call>
auto atAnyLength(int directoryFd, const char* path, Call call) {
  auto result = call(directoryFd, path);
  if (result >= 0 || errno != ENAMETOOLONG || directoryFd != AT_FDCWD) return result;
  WalkedPath walked;
  if (!walkToParent(path, walked)) return decltype(result)(-1);
  return call(walked.directoryFd, walked.name.c_str());
}

}  // namespace

int Host::open(const char* path, int flags, mode_t mode) {
  return atAnyLength(AT_FDCWD, path, [&](int at, const char* name) { return ::openat(at, name, flags, mode); });
}

int Host::openAt(int directoryFd, const char* name, int flags, mode_t mode) {
  return ::openat(directoryFd, name, flags, mode);
}

int Host::close(int fd) { return ::close(fd); }

ssize_t Host::readAt(int fd, void* buffer, std::size_t count, off_t offset) {
  return ::pread(fd, buffer, count, offset);
}

ssize_t Host::writeAt(int fd, const void* buffer, std::size_t count, off_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}

int Host::status(int fd, struct stat& info) { return ::fstat(fd, &info); }

int Host::statusAt(int directoryFd, const char* name, struct stat& info, int flags) {
  return atAnyLength(directoryFd, name, [&](int at, const char* last) { return ::fstatat(at, last, &info, flags); });
}

int Host::truncate(int fd, off_t length) { return ::ftruncate(fd, length); }

int Host::lockExclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }

int Host::duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

int Host::clearNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  return (flags & O_NONBLOCK) == 0 ? 0 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int Host::makeDirectory(const char* path, mode_t mode) {
  return atAnyLength(AT_FDCWD, path, [&](int at, const char* name) { return ::mkdirat(at, name, mode); });
}

int Host::removeAt(int directoryFd, const char* name) {
  return atAnyLength(directoryFd, name, [](int at, const char* last) { return ::unlinkat(at, last, 0); });
}

int Host::directoryControl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

namespace {

// Reads a directory through VFAT_IOCTL_READDIR_BOTH: each entry with the
// short name the FAT volume stores for it beside its long name. Nothing,
// nothing read, when the directory does not answer (no FAT volume); else 0
// or the errno that ended the read.
std::optional<int> readWithShortNames(Host& host, int directoryFd, std::vector<HostDirectoryItem>& items,
                                      void (*eachEntry)(void*), void* context) {
  __fat_dirent both[2] = {};
  int more = host.directoryControl(directoryFd, VFAT_IOCTL_READDIR_BOTH, both);
  if (more < 0) return std::nullopt;
  for (; more > 0; more = host.directoryControl(directoryFd, VFAT_IOCTL_READDIR_BOTH, both)) {
    if (eachEntry) eachEntry(context);
    const std::string shortName(both[0].d_name, std::min<std::size_t>(both[0].d_reclen, sizeof both[0].d_name));
    std::string longName(both[1].d_name, std::min<std::size_t>(both[1].d_reclen, sizeof both[1].d_name));
    if (longName.empty()) longName = shortName;  // an entry made with a short name only
    if (longName == "." || longName == ".." || longName.empty()) continue;
    HostDirectoryItem entry;
    struct stat info {};
    if (host.statusAt(directoryFd, longName.c_str(), info, 0) == 0) {
      entry.isDirectory = S_ISDIR(info.st_mode);
      entry.isOrdinaryFile = S_ISREG(info.st_mode);
    }
    entry.name = std::move(longName);
    entry.shortName = shortName;
    items.push_back(std::move(entry));
  }
  return more < 0 ? errno : 0;
}

}  // namespace

int Host::readDirectory(const std::string& path, std::vector<HostDirectoryItem>& items, void (*eachEntry)(void*),
                        void* context) {
  // `eachEntry` may end the program by throwing: the directory is closed then too.
  struct Closer {
    DIR* directory;
    ~Closer() {
      if (directory) ::closedir(directory);
    }
  } held{nullptr};
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  held.directory = ::fdopendir(fd);
  if (held.directory == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  DIR* directory = held.directory;
  if (directory == nullptr) return errno;
  int directoryFd = ::dirfd(directory);
  if (auto read = readWithShortNames(*this, directoryFd, items, eachEntry, context)) return *read;
  for (;;) {
    errno = 0;  // readdir tells its end from a failure by errno alone
    dirent* item = ::readdir(directory);
    if (item == nullptr) break;
    if (eachEntry) eachEntry(context);
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    HostDirectoryItem entry;
    entry.name = name;
    if (item->d_type == DT_REG || item->d_type == DT_DIR) {
      entry.isDirectory = item->d_type == DT_DIR;
      entry.isOrdinaryFile = item->d_type == DT_REG;
    } else {  // a symbolic link or a file system that does not say: ask
      struct stat info {};
      if (statusAt(directoryFd, item->d_name, info, 0) == 0) {
        entry.isDirectory = S_ISDIR(info.st_mode);
        entry.isOrdinaryFile = S_ISREG(info.st_mode);
      }
    }
    items.push_back(std::move(entry));
  }
  return errno;
}

Host& realHost() {
  static Host host;
  return host;
}

}  // namespace tramo
