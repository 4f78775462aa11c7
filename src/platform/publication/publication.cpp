#include "platform/publication/publication.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/host/host.h"
#include "platform/publication/temporary_registry.h"

namespace tramo {

namespace {

bool lockUnsupported(int error) { return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == ENOLCK; }

std::string randomName() {
  unsigned char bits[8] = {};
  if (::getrandom(bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    const auto mix = static_cast<unsigned long long>(::getpid()) << 32 ^ static_cast<unsigned long long>(::clock()) ^
                     reinterpret_cast<std::uintptr_t>(&bits);
    std::memcpy(bits, &mix, sizeof bits);
  }
  std::string name = temporaryPrefix;
  static const char hex[] = "0123456789abcdef";
  for (unsigned char b : bits) {
    name += hex[b >> 4];
    name += hex[b & 15];
  }
  return name;
}

bool descriptorsReachable() {
  static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
  return reachable;
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Syncs a directory; a file system that cannot sync directories (EINVAL)
// has nothing to do.
int syncDirectory(int fd) { return ::fsync(fd) != 0 && errno != EINVAL ? errno : 0; }

// Is the directory open as `fd` (its status `info`) one whose contents
// another user controls?
bool ofAnotherUser(int fd, const struct stat& info) {
  const uid_t me = ::geteuid();
  if (info.st_uid == me || info.st_uid == 0) return false;  // root can do anything anyway
  if ((info.st_mode & S_IWOTH) != 0) return true;
  const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  struct stat above {};
  const bool sticky = ::fstat(parent, &above) == 0 && (above.st_mode & S_ISVTX) != 0 &&
                      (above.st_mode & S_IWOTH) != 0 &&
                      !(above.st_dev == info.st_dev && above.st_ino == info.st_ino);  // the root is its own parent
  ::close(parent);
  return sticky;
}

// Makes the missing directories of `path`, noting the parent of each one made.
int makeDirectories(std::string path, bool withParents, OutputDirectory& directory) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  std::size_t at = withParents ? 0 : path.size();
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string prefix = path.substr(0, slash);
    at = slash + 1;
    if (prefix.empty() || prefix.ends_with("/") || prefix.ends_with("/.") || prefix == ".") continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      const std::size_t cut = prefix.find_last_of('/');
      const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : prefix.substr(0, cut);
      const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) directory.parentsToSync.push_back(fd);
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  return 0;
}

// Links an unnamed temporary file to `name`: by its descriptor where the
// process may (CAP_DAC_READ_SEARCH), else by its /proc/self/fd entry.
int linkUnnamed(const TemporaryOutput& file, const std::string& name) {
  if (::linkat(file.fd, "", file.directoryFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return errno;
  if (::linkat(AT_FDCWD, descriptorPath(file.fd).c_str(), file.directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return 0;
  return errno;
}

// Gives the temporary file `name`, without replacing anything there.
int nameWithoutReplacing(TemporaryOutput& file, const std::string& name) {
  if (file.unnamed) return linkUnnamed(file, name);
  if (::renameat2(file.directoryFd, file.name.c_str(), file.directoryFd, name.c_str(), RENAME_NOREPLACE) == 0) {
    forgetName(file.slot);
    file.name.clear();
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::linkat(file.directoryFd, file.name.c_str(), file.directoryFd, name.c_str(), 0) != 0) return errno;
  ::unlinkat(file.directoryFd, file.name.c_str(), 0);  // the output has its name; a leftover would be untidy only
  forgetName(file.slot);
  file.name.clear();
  return 0;
}

// Gives an unnamed temporary file a hidden name, so that it can be renamed.
int nameHidden(TemporaryOutput& file) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string hidden = randomName();
    int slot = registerName(file.directoryFd, hidden);
    if (slot < 0) return ENFILE;
    const int error = linkUnnamed(file, hidden);
    if (error == 0) {
      file.name = hidden;
      file.slot = slot;
      file.unnamed = false;
      return 0;
    }
    forgetName(slot);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int finishSyncs(OutputDirectory& directory, int directoryFd) {
  if (int error = syncDirectory(directoryFd)) return error;
  std::lock_guard<std::mutex> guard(directory.parentsLock);
  while (!directory.parentsToSync.empty()) {
    const int fd = directory.parentsToSync.back();
    const int error = syncDirectory(fd);
    if (error != 0) return error;
    ::close(fd);
    directory.parentsToSync.pop_back();
  }
  return 0;
}

}  // namespace

OutputDirectory::~OutputDirectory() {
  for (int fd : parentsToSync) ::close(fd);
  if (fd >= 0) ::close(fd);
}

int openOutputDirectory(const std::string& path, MakeMissing make, OutputDirectory& directory) {
  directory.path = path;
  const std::string at = path.empty() ? "." : path;
  // A path beyond PATH_MAX is reached one directory handle at a time.
  directory.fd = realHost().open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (directory.fd < 0 && errno == ENOENT && make != MakeMissing::none) {
    if (int error = makeDirectories(at, make == MakeMissing::withParents, directory)) return error;
    directory.fd = realHost().open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }
  if (directory.fd < 0) return errno;
  struct stat info {};
  if (::fstat(directory.fd, &info) != 0) return errno;
  directory.owner = info.st_uid;
  if (ofAnotherUser(directory.fd, info)) return directoryOfAnotherUser;
  return 0;
}

std::string userName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

mode_t currentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        found = true;
        break;
      }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  static std::mutex guard;  // without /proc: set and restored, as briefly as can be
  std::lock_guard hold(guard);
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

mode_t outputMode(const mode_t* sourceMode, const mode_t* oldMode, mode_t umask) {
  if (!sourceMode && oldMode) return *oldMode & 0777;
  mode_t mode = (sourceMode ? *sourceMode : 0666) & 0777 & ~umask;
  if (oldMode) mode &= *oldMode;
  return mode;
}

bool existingFileMode(const OutputDirectory& directory, const std::string& name, mode_t& mode) {
  struct stat info {};
  if (::fstatat(directory.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
  mode = info.st_mode & 07777;
  return true;
}

TemporaryOutput::~TemporaryOutput() { discardTemporary(*this); }

int createTemporary(OutputDirectory& directory, mode_t mode, TemporaryOutput& file) {
  file.directoryFd = directory.fd;
  const mode_t mask = currentUmask();
  int fd = -1;
  // Writers reopen the file by its /proc/self/fd entry: without /proc it needs a name.
  if (directory.unnamedFiles && descriptorsReachable()) {
    fd = ::openat(directory.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
    if (fd < 0) directory.unnamedFiles = false;
    if (fd >= 0) {
      file.fd = fd;
      file.unnamed = true;
    }
  }
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    std::string name = randomName();
    int slot = registerName(directory.fd, name);
    if (slot < 0) return ENFILE;
    fd = ::openat(directory.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      const int error = errno;
      forgetName(slot);
      if (error != EEXIST) return error;
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {  // a cleaner of stale files took it first: it removes it
        forgetName(slot);
        ::close(fd);
        fd = -1;
        continue;
      }
      if (lockUnsupported(error)) {
        directory.locks = false;
      } else {
        file.fd = fd;
        file.name = name;
        file.slot = slot;
        return error;
      }
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_nlink == 0) {  // removed by a cleaner before the lock
      forgetName(slot);
      ::close(fd);
      fd = -1;
      continue;
    }
    file.fd = fd;
    file.name = name;
    file.slot = slot;
  }
  if (fd < 0) return EEXIST;
  // The umask takes bits the mode must keep (a replacement with the old
  // file's bits); the mode is set exactly.
  if ((mode & mask) != 0 && ::fchmod(fd, mode) != 0) return errno;
  if (file.unnamed && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && lockUnsupported(errno)) directory.locks = false;
  return 0;
}

std::string temporaryPath(const TemporaryOutput& file, const OutputDirectory& directory) {
  if (descriptorsReachable()) return descriptorPath(file.fd);
  return (directory.path.empty() ? std::string(".") : directory.path) + "/" + file.name;
}

int nameRefusal(const OutputDirectory& directory, const std::string& name, bool replace) {
  struct stat info {};
  if (::fstatat(directory.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(info.st_mode)) return nameNotARegularFile;
  if (!replace) return EEXIST;
  if (::faccessat(directory.fd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return 0;
}

std::string entryKindWords(const OutputDirectory& directory, const std::string& name) {
  struct stat info {};
  if (::fstatat(directory.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return "not a regular file";
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISDIR(info.st_mode)) return "a directory";
  return "not a regular file";
}

int publishTemporary(TemporaryOutput& file, OutputDirectory& directory, const std::string& name, bool replace) {
  if (::fsync(file.fd) != 0) return errno;
  if (int refusal = nameRefusal(directory, name, replace)) return refusal;
  if (replace) {
    if (file.unnamed)
      if (int error = nameHidden(file)) return error;
    if (::renameat(file.directoryFd, file.name.c_str(), file.directoryFd, name.c_str()) != 0) return errno;
    forgetName(file.slot);
    file.name.clear();
  } else if (int error = nameWithoutReplacing(file, name)) {
    return error;
  }
  file.unnamed = false;
  // Without this the name may be lost in a power cut, though the run said it was done.
  return finishSyncs(directory, file.directoryFd);
}

void discardTemporary(TemporaryOutput& file) {
  forgetName(file.slot);
  if (!file.name.empty() && file.directoryFd >= 0) ::unlinkat(file.directoryFd, file.name.c_str(), 0);
  file.name.clear();
  file.unnamed = false;
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

int removeStaleTemporaries(OutputDirectory& directory) {
  const int listFd = ::openat(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return 0;
  DIR* listing = ::fdopendir(listFd);
  if (!listing) {
    ::close(listFd);
    return 0;
  }
  const std::size_t prefixLength = std::strlen(temporaryPrefix);
  const uid_t me = ::geteuid();
  int removed = 0;
  while (struct dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, temporaryPrefix, prefixLength) != 0 || std::strlen(name) != prefixLength + 16) continue;
    const int fd = ::openat(directory.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == me) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the file locked under that name: no live writer has it.
        if (::fstatat(directory.fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino && ::unlinkat(directory.fd, name, 0) == 0)
          ++removed;
      } else if (lockUnsupported(errno)) {
        directory.locks = false;  // no lock tells a live writer from a dead one: leave it
      }
    }
    ::close(fd);
  }
  ::closedir(listing);
  return removed;
}

}  // namespace tramo
