// Temporary files and the run's private directory: how they are made,
// discarded, and found again when a killed run left them.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/publication/publication.h"
#include "platform/publication/publication_internal.h"
#include "platform/publication/temporary_registry.h"

namespace tramo {

namespace publication_internal {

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

bool isTemporaryName(const char* name) {
  const std::size_t prefixLength = std::strlen(temporaryPrefix);
  return std::strncmp(name, temporaryPrefix, prefixLength) == 0 && std::strlen(name) == prefixLength + 16;
}

int syncDirectory(int fd) { return ::fsync(fd) != 0 && errno != EINVAL ? errno : 0; }

}  // namespace publication_internal

using namespace publication_internal;

namespace {

bool descriptorsReachable() {
  static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
  return reachable;
}

// May this process name a file by its descriptor alone (linkat with
// AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH)?
bool linksByDescriptor() {
  static const bool may = [] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_DAC_READ_SEARCH / 32].effective & (1u << (CAP_DAC_READ_SEARCH % 32))) != 0;
  }();
  return may;
}

// Removes the private directory, empty by now, when it is still the one held.
void removePrivate(OutputDirectory& directory) {
  struct stat held {};
  struct stat named {};
  if (::fstat(directory.privateFd, &held) == 0 &&
      ::fstatat(directory.fd, directory.privateName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    ::unlinkat(directory.fd, directory.privateName.c_str(), AT_REMOVEDIR);
  forgetName(directory.privateSlot);
  ::close(directory.privateFd);
  directory.privateFd = -1;
  directory.privateName.clear();
}

}  // namespace

int publication_internal::usePrivateDirectory(OutputDirectory& directory, TemporaryOutput& file) {
  std::lock_guard guard(directory.privateLock);
  auto use = [&] {
    ++directory.privateUsers;
    file.holder = &directory;
    return 0;
  };
  if (directory.privateFd >= 0) return use();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = randomName();
    if (::mkdirat(directory.fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    int slot = registerName(directory.fd, name, true);
    const int fd = ::openat(directory.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {  // a neighbour's cleaner took it before it was locked
      forgetName(slot);
      continue;
    }
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {  // swapped before it was opened
      forgetName(slot);
      if (fd >= 0) ::close(fd);
      return EACCES;
    }
    if (::fchmod(fd, 0700) != 0 || minimalAcl(fd, 0700) != 0) {
      const int error = errno;
      forgetName(slot);
      ::unlinkat(directory.fd, name.c_str(), AT_REMOVEDIR);
      ::close(fd);
      return error;
    }
    // A cleaner of a later run takes this lock only once this run is gone.
    // Until it is taken here, the directory is empty and unlocked, as a
    // dead run's: a neighbour's cleaner that holds it or took it away
    // leaves it to that cleaner, and another name is tried.
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (lockUnsupported(errno)) {
        directory.locks = false;
      } else {
        forgetName(slot);
        ::close(fd);
        continue;
      }
    } else if (::fstatat(directory.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != info.st_dev ||
               named.st_ino != info.st_ino) {
      forgetName(slot);
      ::close(fd);
      continue;
    }
    directory.privateFd = fd;
    directory.privateName = name;
    directory.privateSlot = slot;
    return use();
  }
  return EEXIST;
}

void publication_internal::leavePrivateDirectory(TemporaryOutput& file) {
  if (!file.holder) return;
  OutputDirectory& directory = *file.holder;
  file.holder = nullptr;
  std::lock_guard guard(directory.privateLock);
  if (--directory.privateUsers == 0 && directory.privateFd >= 0) removePrivate(directory);
}

namespace {

// Makes a named temporary file in the private directory.
int createNamed(OutputDirectory& directory, mode_t mode, TemporaryOutput& file) {
  if (int error = usePrivateDirectory(directory, file)) return error;
  file.directoryFd = directory.privateFd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = randomName();
    int slot = registerName(directory.privateFd, name);
    const int fd =
        ::openat(directory.privateFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      const int error = errno;
      forgetName(slot);
      if (error != EEXIST) return error;
      continue;
    }
    file.fd = fd;
    file.name = name;
    file.slot = slot;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && !lockUnsupported(errno)) return errno;
    return 0;
  }
  return EEXIST;
}

// Removes what a dead run left in its private directory, and the directory.
bool removePrivateDirectory(int parentFd, const char* name, int fd, const struct stat& opened) {
  if (DIR* listing = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0))) {
    ::rewinddir(listing);
    while (struct dirent* entry = ::readdir(listing))
      if (isTemporaryName(entry->d_name)) ::unlinkat(::dirfd(listing), entry->d_name, 0);
    ::closedir(listing);
  }
  struct stat named {};
  return ::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino && ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

OutputDirectory::~OutputDirectory() {
  for (int parent : parentsToSync) ::close(parent);
  keepMadeDirectories(made);
  if (privateFd >= 0) removePrivate(*this);  // its temporary files outlived it: they go with it
  if (fd >= 0) ::close(fd);
}

TemporaryOutput::~TemporaryOutput() { discardTemporary(*this); }

int createTemporary(OutputDirectory& directory, mode_t mode, TemporaryOutput& file, const SourceAccess* source) {
  directory.host->reached(HostPoint::beforeTemporary);
  file.directoryFd = directory.fd;
  // An unnamed file is named from its descriptor: by AT_EMPTY_PATH where
  // the process may, else through /proc/self/fd.
  if (directory.unnamedFiles && (descriptorsReachable() || linksByDescriptor())) {
    const int fd = ::openat(directory.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
    if (fd < 0) directory.unnamedFiles = false;
    if (fd >= 0) {
      file.fd = fd;
      file.unnamed = true;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && lockUnsupported(errno)) directory.locks = false;
    }
  }
  if (file.fd < 0)
    if (int error = createNamed(directory, mode, file)) return error;
  mode_t settled = mode;
  if (source && settleAccess(file.fd, mode, *source, settled) != 0) return errno;
  // The umask takes bits the mode must keep (a replacement with the old
  // file's bits); the mode is set exactly, and no inherited ACL entry stays.
  if (::fchmod(file.fd, settled) != 0) return errno;
  return minimalAcl(file.fd, settled);
}

std::string bindTemporary(Dos& dos, const TemporaryOutput& file) {
  EntryBinding binding;
  binding.isDestination = true;
  binding.keptDescriptor = file.fd;
  std::string name = "C:\\OUTPUT." + std::to_string(file.fd % 1000);
  bindName(dos, name, std::move(binding));
  return name;
}

int boundTemporaryDescriptor(Dos& dos, const std::string& name) {
  const EntryBinding* binding = boundEntry(dos, name);
  return binding ? binding->keptDescriptor : -1;
}

void discardTemporary(TemporaryOutput& file) {
  forgetName(file.slot);
  if (!file.name.empty() && file.directoryFd >= 0) ::unlinkat(file.directoryFd, file.name.c_str(), 0);
  file.name.clear();
  leavePrivateDirectory(file);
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
  const uid_t me = ::geteuid();
  int removed = 0;
  while (struct dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (!isTemporaryName(name) || name == directory.privateName) continue;
    const int fd = ::openat(directory.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && (S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) && opened.st_uid == me) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the entry locked under that name: no live run has it.
        if (S_ISDIR(opened.st_mode)) {
          removed += removePrivateDirectory(directory.fd, name, fd, opened) ? 1 : 0;
        } else if (::fstatat(directory.fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
                   named.st_ino == opened.st_ino && ::unlinkat(directory.fd, name, 0) == 0) {
          ++removed;
        }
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
