#include "platform/publication/publication.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/publication/publication_internal.h"
#include "platform/publication/temporary_registry.h"

namespace tramo {

using namespace publication_internal;

namespace {

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Links an unnamed temporary file to `name` in `directoryFd`: by its
// descriptor where the process may (CAP_DAC_READ_SEARCH), else by its
// /proc/self/fd entry.
int linkUnnamed(const TemporaryOutput& file, int directoryFd, const std::string& name) {
  if (::linkat(file.fd, "", directoryFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return errno;
  if (::linkat(AT_FDCWD, descriptorPath(file.fd).c_str(), directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Is the intermediate entry still the file written?
int sameEntry(const TemporaryOutput& file) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(file.fd, &opened) != 0) return errno;
  if (::fstatat(file.directoryFd, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? temporaryReplaced : errno;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino ? 0 : temporaryReplaced;
}

void published(TemporaryOutput& file) {
  forgetName(file.slot);
  file.name.clear();
  file.unnamed = false;
  leavePrivateDirectory(file);
}

// Gives the temporary file `name`, without replacing anything there.
int nameWithoutReplacing(TemporaryOutput& file, OutputDirectory& directory, const std::string& name) {
  if (file.unnamed) {
    if (int error = linkUnnamed(file, directory.fd, name)) return error;
    published(file);
    return 0;
  }
  if (int error = sameEntry(file)) return error;
  if (::renameat2(file.directoryFd, file.name.c_str(), directory.fd, name.c_str(), RENAME_NOREPLACE) == 0) {
    published(file);
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::linkat(file.directoryFd, file.name.c_str(), directory.fd, name.c_str(), 0) != 0) return errno;
  ::unlinkat(file.directoryFd, file.name.c_str(), 0);  // the output has its name; a leftover would be untidy only
  published(file);
  return 0;
}

// Gives an unnamed temporary file a name in the private directory, so that
// it can be renamed over the old file.
int nameInPrivate(TemporaryOutput& file, OutputDirectory& directory) {
  if (int error = usePrivateDirectory(directory, file)) return error;
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string hidden = randomName();
    int slot = registerName(directory.privateFd, hidden);
    if (slot < 0) return ENFILE;
    const int error = linkUnnamed(file, directory.privateFd, hidden);
    if (error == 0) {
      file.directoryFd = directory.privateFd;
      file.name = hidden;
      file.slot = slot;
      file.unnamed = false;
      return 0;
    }
    forgetName(slot);
    if (error != EEXIST) {
      leavePrivateDirectory(file);
      return error;
    }
  }
  leavePrivateDirectory(file);
  return EEXIST;
}

int finishSyncs(OutputDirectory& directory) {
  if (int error = syncDirectory(directory.fd)) return error;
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

int openOutputDirectory(const std::string& path, MakeMissing make, OutputDirectory& directory) {
  directory.path = path;
  const std::string at = path.empty() ? "." : path;
  const std::size_t madeBefore = directory.made.size();
  const int error = walkToDirectory(at, make == MakeMissing::last, make == MakeMissing::withParents, directory.fd,
                                    directory.refusal, directory.made);
  // The parents of the directories made are synced with the first name given.
  for (std::size_t i = madeBefore; i < directory.made.size(); ++i)
    if (directory.made[i].parentFd >= 0)
      if (int parent = ::fcntl(directory.made[i].parentFd, F_DUPFD_CLOEXEC, 0); parent >= 0)
        directory.parentsToSync.push_back(parent);
  if (directory.refusal.kind != WalkRefusal::none) {
    directory.owner = directory.refusal.owner;
    return directoryOfAnotherUser;
  }
  if (error != 0) return error;
  directory.host->reached(HostPoint::afterWalk);
  return 0;
}

std::string refusalWords(const OutputDirectory& directory) { return walkRefusalWords(directory.refusal); }

void removeMadeDirectories(OutputDirectory& directory) { removeMadeDirectories(directory.made); }

int nameRefusal(const OutputDirectory& directory, const std::string& name, bool replace) {
  struct stat info {};
  if (::fstatat(directory.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(info.st_mode)) return nameNotARegularFile;
  if (!replace) return EEXIST;
  if (::faccessat(directory.fd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;  // gone meanwhile: a new name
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
  directory.host->reached(HostPoint::beforeName);
  if (int refusal = nameRefusal(directory, name, replace)) return refusal;
  // Replacing, an old file that went meanwhile leaves a new name: rename
  // does not mind; without replacing, the name must be free.
  if (replace) {
    if (file.unnamed)
      if (int error = nameInPrivate(file, directory)) return error;
    if (int error = sameEntry(file)) return error;
    if (::renameat(file.directoryFd, file.name.c_str(), directory.fd, name.c_str()) != 0) return errno;
    published(file);
  } else if (int error = nameWithoutReplacing(file, directory, name)) {
    return error;
  }
  // Without this the name may be lost in a power cut, though the run said it was done.
  return finishSyncs(directory);
}

}  // namespace tramo
