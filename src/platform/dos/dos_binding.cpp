// Entry binding: a file a session works on is held by its directory handle,
// host name and identity, and every operation on its DOS name goes there.
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

namespace tramo {

using namespace dos_internal;

namespace {

// Takes over a descriptor opened without waiting (O_NONBLOCK): a file that
// is no regular file is never read or written; a regular one goes back to
// ordinary blocking transfers.
int adoptBound(Dos& dos, DosFile& file, int fd, const EntryBinding& binding, struct stat& info) {
  if (dos.host->status(fd, info) != 0) {
    int error = errno;
    (void)dos.host->close(fd);  // the error to report is the one above
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    (void)dos.host->close(fd);  // never read or written: nothing to lose
    return EACCES;
  }
  (void)dos.host->clearNonBlocking(fd);  // a regular file never waits anyway
  adoptDescriptor(file, *dos.host, fd,
                  binding.directory ? joinHost(binding.directory->hostPath, binding.hostName) : binding.hostName);
  return 0;
}

// Locks an opened destination against every other writer that locks, before
// anything of it changes. False, the file closed unchanged, when another
// program holds it. A file system without such locks lets the file be
// written unlocked, as before.
bool lockDestination(Dos& dos, DosFile& file, EntryBinding& binding) {
  if (dos.host->lockExclusive(file.fd) == 0 || (errno != EAGAIN && errno != EACCES)) return true;
  binding.refusal = Refusal::heldByAnother;
  (void)closeHandle(file);  // nothing was written to it
  return false;
}

// Takes a copy of the kept descriptor of a destination that is not named
// yet. Its owner holds the lock: nothing is locked here.
int adoptKept(Dos& dos, DosFile& file, EntryBinding& binding, struct stat& info) {
  int fd = dos.host->duplicate(binding.keptDescriptor);
  if (fd < 0) return errno;
  return adoptBound(dos, file, fd, binding, info);
}

}  // namespace

namespace dos_internal {

// Opens a bound entry. A source opens for reading only and must still be
// the file that was judged. A destination that is written into a kept
// descriptor reopens that file; any other destination opens without
// following a link and must be the file that was created.
int openBound(Dos& dos, DosFile& file, EntryBinding& binding) {
  if (binding.keptDescriptor >= 0) {
    struct stat info {};
    if (int error = adoptKept(dos, file, binding, info)) return dosCodeFor(error, DosOp::open);
    if (binding.identity && identityOf(info) != *binding.identity) {
      (void)closeHandle(file);  // nothing was written through it
      return dosFileNotFound;
    }
    file.readOnly = false;
    return 0;
  }
  if (!binding.directory) return dosPathNotFound;
  int flags = binding.isDestination ? (O_RDWR | O_NOFOLLOW) : O_RDONLY;
  int fd = dos.host->openAt(binding.directory->fd, binding.hostName.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return dosCodeFor(errno, DosOp::open);
  struct stat info {};
  if (int error = adoptBound(dos, file, fd, binding, info)) return dosCodeFor(error, DosOp::open);
  if (binding.identity && identityOf(info) != *binding.identity) {
    (void)closeHandle(file);  // nothing was written: a failed close loses nothing
    return dosFileNotFound;   // another file has taken the name
  }
  file.readOnly = !binding.isDestination;
  if (binding.isDestination && !lockDestination(dos, file, binding)) return dosSharingViolation;
  return 0;
}

// Creates or reopens a bound destination: never through a symbolic link,
// never truncating before the opened file has been compared with every
// source; only then is it emptied.
int createBound(Dos& dos, DosFile& file, EntryBinding& binding) {
  binding.refusal = Refusal::none;
  if (!binding.directory && binding.keptDescriptor < 0) return dosPathNotFound;
  if (!binding.isDestination) {
    binding.refusal = Refusal::isSource;
    return dosAccessDenied;
  }
  if (binding.keptDescriptor >= 0) {
    struct stat info {};
    if (int error = adoptKept(dos, file, binding, info)) {
      if (error == EACCES) binding.refusal = Refusal::notOrdinary;
      return dosCodeFor(error, DosOp::create);
    }
    binding.identity = identityOf(info);
    file.readOnly = false;
    if (dos.host->truncate(file.fd, 0) != 0) return dosCodeFor(errno, DosOp::create);
    return 0;
  }
  const DirectoryHandle& directory = *binding.directory;
  struct stat before {};
  if (dos.host->status(directory.fd, before) != 0) before = {};  // the listing is then read again
  bool existed = identityIn(directory, binding.hostName, false).has_value();
  int fd = dos.host->openAt(directory.fd, binding.hostName.c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP) binding.refusal = Refusal::symbolicLink;
    if (error == EEXIST) binding.refusal = Refusal::nameTaken;
    return dosCodeFor(error, DosOp::create);
  }
  struct stat info {};
  if (int error = adoptBound(dos, file, fd, binding, info)) {
    binding.refusal = Refusal::notOrdinary;
    return dosCodeFor(error, DosOp::create);
  }
  HostIdentity identity = identityOf(info);
  if (binding.forbidden.count(identity) || (binding.identity && *binding.identity != identity)) {
    binding.refusal = binding.forbidden.count(identity) ? Refusal::isSource : Refusal::notSameEntry;
    (void)closeHandle(file);  // nothing was written to it
    return dosAccessDenied;
  }
  binding.identity = identity;
  file.readOnly = false;
  if (!lockDestination(dos, file, binding)) return dosSharingViolation;
  if (dos.host->truncate(file.fd, 0) != 0) return dosCodeFor(errno, DosOp::create);
  if (!existed) noteChange(dos, directory.hostPath, before, binding.hostName, true);
  return 0;
}

// Removes a bound destination only while its name still leads to the file
// that was created.
int removeBound(Dos& dos, EntryBinding& binding) {
  // A file without a name yet is its owner's to remove.
  if (binding.keptDescriptor >= 0) return 0;
  if (!binding.directory || !binding.isDestination || !binding.identity) return dosAccessDenied;
  const DirectoryHandle& directory = *binding.directory;
  auto now = identityIn(directory, binding.hostName, false);
  if (!now) return dosFileNotFound;
  if (*now != *binding.identity) return dosAccessDenied;
  struct stat before {};
  if (dos.host->status(directory.fd, before) != 0) before = {};
  if (dos.host->removeAt(directory.fd, binding.hostName.c_str()) != 0) return dosCodeFor(errno, DosOp::remove);
  noteChange(dos, directory.hostPath, before, binding.hostName, false);
  binding.identity.reset();
  return 0;
}

}  // namespace dos_internal

DirectoryHandle::~DirectoryHandle() {
  if (fd >= 0) (void)host->close(fd);  // opened O_PATH: nothing to lose
}

std::shared_ptr<DirectoryHandle> openDirectoryHandle(Dos& dos, std::string_view path) {
  ResolvedPath resolved;
  if (int code = resolve(dos, path, false, resolved); code != 0 || !resolved.exists || !resolved.isDirectory) {
    dos.lastResult = code != 0 ? code : dosPathNotFound;
    return nullptr;
  }
  // O_PATH: a directory that may not be read is still held.
  int fd = dos.host->open(resolved.hostPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    dos.lastResult = dosCodeFor(errno, DosOp::open);
    return nullptr;
  }
  dos.lastResult = 0;
  auto handle = std::make_shared<DirectoryHandle>();
  handle->fd = fd;
  handle->host = dos.host;
  handle->hostPath = resolved.hostPath;
  struct stat info {};
  if (dos.host->status(fd, info) == 0) handle->identity = identityOf(info);
  return handle;
}

std::optional<EntryFacts> bindEntry(Dos& dos, const std::shared_ptr<DirectoryHandle>& directory,
                                    std::string_view dosName) {
  if (!directory) return std::nullopt;
  const DirectoryEntry* entry = findEntry(listingOf(dos, directory->hostPath, false).entries, std::string(dosName));
  if (!entry) entry = findEntry(listingOf(dos, directory->hostPath, true).entries, std::string(dosName));
  if (!entry) return std::nullopt;
  struct stat info {};
  if (dos.host->statusAt(directory->fd, entry->hostName.c_str(), info, 0) != 0) return std::nullopt;
  EntryFacts facts;
  facts.binding.directory = directory;
  facts.binding.hostName = entry->hostName;
  facts.binding.identity = identityOf(info);
  facts.size = info.st_size;
  facts.isOrdinary = S_ISREG(info.st_mode);
  return facts;
}

void noteOutsideChange(Dos& dos, const DirectoryHandle& directory, const std::string& hostName,
                       const struct stat& before, bool added) {
  noteChange(dos, directory.hostPath, before, hostName, added);
}

void bindName(Dos& dos, const std::string& name, EntryBinding binding) { dos.boundNames[name] = std::move(binding); }

void unbindName(Dos& dos, std::string_view name) {
  if (auto found = dos.boundNames.find(name); found != dos.boundNames.end()) dos.boundNames.erase(found);
}

EntryBinding* boundEntry(Dos& dos, std::string_view name) {
  if (dos.boundNames.empty()) return nullptr;
  auto found = dos.boundNames.find(name);
  return found == dos.boundNames.end() ? nullptr : &found->second;
}

EntryState entryState(const EntryBinding& binding) {
  if (!binding.directory) return EntryState::gone;
  auto now = identityIn(*binding.directory, binding.hostName);
  if (!now) return EntryState::gone;
  return binding.identity && *now != *binding.identity ? EntryState::replaced : EntryState::same;
}

}  // namespace tramo
