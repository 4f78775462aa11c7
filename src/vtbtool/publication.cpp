#include "vtbtool/publication.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vtbtool/messages.h"

namespace tramo {

namespace {

std::string temporaryName() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
    bits ^= static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::time(nullptr));
  char name[32];
  std::snprintf(name, sizeof name, ".vtbtool-%012llx", static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFull));
  return name;
}

// Names the file without replacing anything: renameat2 where the file
// system has it, else a hard link and the temporary name removed.
int publishWithoutReplacing(TemporaryFile& file, const std::string& name) {
  if (::renameat2(file.directoryFd, file.name.c_str(), file.directoryFd, name.c_str(), RENAME_NOREPLACE) == 0) {
    file.name.clear();
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::linkat(file.directoryFd, file.name.c_str(), file.directoryFd, name.c_str(), 0) != 0) return errno;
  ::unlinkat(file.directoryFd, file.name.c_str(), 0);  // the output is there; a leftover name is only untidy
  file.name.clear();
  return 0;
}

// Takes the exclusive lock of the open file `fd` without waiting. Returns
// 0, outputBeingWritten when another open file holds it, or errno. A file
// system without locks has no writer to respect: 0.
int lockExclusively(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno == EWOULDBLOCK) return outputBeingWritten;
  return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? 0 : errno;
}

// The file under `name`, open and locked while it is replaced (-1: nothing
// there to lock, or a symbolic link, which is replaced itself).
struct LockedFile {
  int fd = -1;
  LockedFile() = default;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Locks the file that `name` leads to in `directoryFd`, and makes sure the
// name still leads to the file locked. Returns 0 or as lockExclusively.
int lockExisting(int directoryFd, const std::string& name, LockedFile& locked) {
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < 10; ++attempt) {
    LockedFile candidate;
    int error = 0;
    // A lock needs an open file: for reading, or, where the file may not be
    // read or flock is a byte-range lock underneath (NFS), for writing.
    for (int mode : {O_RDONLY, O_WRONLY}) {
      if (candidate.fd >= 0) ::close(candidate.fd);
      if ((candidate.fd = ::openat(directoryFd, name.c_str(), mode | flags)) < 0) {
        error = errno;
        if (error == ENOENT || error == ELOOP) return 0;  // nothing there, or a link, which is replaced itself
        if (error == EACCES) continue;
        return error;
      }
      if ((error = lockExclusively(candidate.fd)) != EBADF) break;
    }
    if (error != 0) return error;
    const int fd = candidate.fd;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0) return errno;
    if (::fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? 0 : errno;  // gone meanwhile: nothing to replace
    if (opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      locked.fd = candidate.fd;
      candidate.fd = -1;
      return 0;
    }
    // Another file took the name between the open and the lock.
  }
  return outputBeingWritten;
}

}  // namespace

OutputDirectory::~OutputDirectory() {
  if (fd >= 0) ::close(fd);
}

int openOutputDirectory(const std::string& path, bool make, OutputDirectory& directory) {
  directory.name = path;
  directory.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory.fd < 0 && errno == ENOENT && make) {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    directory.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  return directory.fd < 0 ? errno : 0;
}

TemporaryFile::~TemporaryFile() {
  if (fd >= 0) ::close(fd);
  if (!name.empty()) ::unlinkat(directoryFd, name.c_str(), 0);
}

int createTemporary(const OutputDirectory& directory, TemporaryFile& file) {
  file.directoryFd = directory.fd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryName();
    int fd = ::openat(directory.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      file.fd = fd;
      file.name = name;
      file.hostPath = directory.name + "/" + name;
      return lockExclusively(fd);  // the destructor removes it on failure
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int createStagingFile(TemporaryFile& file) {
  const char* directory = std::getenv("TMPDIR");
  std::string path = directory && *directory ? directory : "/tmp";
  const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
  if (reachable && (file.fd = ::open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) >= 0) return 0;
  // A file system without unnamed files, or no /proc to reach one by: a
  // named file, unnamed at once where /proc reaches it, else at the end.
  std::string pattern = path + "/.vtbtool-XXXXXX";
  file.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (file.fd < 0) return errno;
  if (reachable) {
    ::unlink(pattern.c_str());
  } else {
    file.directoryFd = AT_FDCWD;
    file.name = file.hostPath = pattern;
  }
  return 0;
}

int publish(TemporaryFile& file, const std::string& name, bool replace) {
  if (::fsync(file.fd) != 0) return errno;
  if (replace) {
    // Held until the old file has lost its name; its writer, if one comes
    // now, finds the new file locked by `file` until vtbtool closes it.
    LockedFile existing;
    if (int error = lockExisting(file.directoryFd, name, existing)) return error;
    if (::renameat(file.directoryFd, file.name.c_str(), file.directoryFd, name.c_str()) != 0) return errno;
    file.name.clear();
  } else if (int error = publishWithoutReplacing(file, name)) {
    return error;
  }
  // Without this the name may be lost in a crash, though the run said "converted".
  if (::fsync(file.directoryFd) != 0 && errno != EINVAL) return errno;
  return 0;
}

std::string outputRefusal(const OutputDirectory& directory, const std::string& name, const std::string& shownPath,
                          const HostIdentity& source, bool force) {
  struct stat entry {};
  const std::string subject = shownPath.empty() ? std::string() : shownPath + " ";
  if (::fstatat(directory.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::string() : subject + std::strerror(errno);
  if (HostIdentity{entry.st_dev, entry.st_ino} == source) return "the output would be the source itself";
  if (!force) return subject + "exists (use --force to replace it)";
  // --force replaces a file, never a directory or a device.
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) return subject + "is not a regular file; not replaced";
  // Found now rather than after the work; publish looks again.
  LockedFile existing;
  if (int error = lockExisting(directory.fd, name, existing))
    return subject + (error == outputBeingWritten ? outputBeingWrittenWords : std::strerror(error));
  return {};
}

std::string writeFailureWords(int dosCode, int fd) {
  struct rlimit limit {};
  struct stat info {};
  if (dosCode == dosWriteError && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      ::fstat(fd, &info) == 0 && static_cast<rlim_t>(info.st_size) + dosBufferSize >= limit.rlim_cur)
    return std::strerror(EFBIG);
  return hostWordsForDos(dosCode);
}

}  // namespace tramo
