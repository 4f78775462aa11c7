// The host seam room (src/platform/host) owns what every room above stands
// on: the Host interface and its fault-injecting twin (host_faults.h), the
// signals and the program's orderly end (signals.h, program_end.h), the
// sources' fingerprints (source_files.h) and the code page 437 table
// (cp437.h). It includes no other room; a room above that must act when a
// signal ends the process registers a hook (setDeathHook).
//
// The host calls under the DOS layer, behind one small seam: the DOS layer
// makes every file and directory call through a Host, so a test can put
// another host underneath (one that makes calls fail, or that serves files
// from memory) and the production path stays plain system calls.
//
// The calls follow the POSIX convention: -1 (or false) with errno set on
// failure, so that a replacement host reports failures as the system does.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tramo {

// The DOS operations, as the fault-injection seam counts them.
enum class DosOp {
  open,
  create,
  read,
  write,
  seek,
  position,
  size,
  close,
  makeDirectory,
  changeDirectory,
  truncate,
  remove
};
inline constexpr int dosOpCount = 12;

// How a host makes a DOS operation fail before it reaches the system: as if
// the system had reported `hostError`, or, with `shortTransfer`, a read or
// write that moves only `shortCount` bytes.
struct InjectedFault {
  int hostError = 0;
  bool shortTransfer = false;
  std::size_t shortCount = 0;
};

// One entry of a host directory as the directory read tells it.
struct HostDirectoryItem {
  std::string name;
  bool isDirectory = false;
  bool isOrdinaryFile = false;  // a regular file, through a symbolic link too
  // The short name the volume itself stores for the entry (a FAT volume);
  // empty where the volume keeps none.
  std::string shortName;
};

// The points of a publication where a test may act (the fault twin pauses
// there): after the walk to the output directory, before the temporary
// file is made, before the name is given.
enum class HostPoint { afterWalk, beforeTemporary, beforeName };
// Where a writer stands in giving an output its name, for a host that acts
// there (a test): `lastLook` once the data is synced, just before the last
// look at the ending signals; `naming` after that look, with the ending
// signals held (EndSignalsHeld), just before the name is given.
enum class NamingPoint { lastLook, naming };

struct Host {
  // True when the host must see every DOS operation (see injectedFault):
  // the buffer fast paths then stand aside.
  bool seesEveryCall = false;

  // Asked at the start of each DOS operation; a fault makes it fail there.
  [[nodiscard]] virtual std::optional<InjectedFault> injectedFault(DosOp) { return std::nullopt; }
  // Passed at each HostPoint of a publication; the real host goes on.
  virtual void reached(HostPoint) {}
  // Told as a writer passes each NamingPoint.
  virtual void atNaming(NamingPoint) {}

  [[nodiscard]] virtual int open(const char* path, int flags, mode_t mode);
  [[nodiscard]] virtual int openAt(int directoryFd, const char* name, int flags, mode_t mode);
  [[nodiscard]] virtual int close(int fd);
  [[nodiscard]] virtual ssize_t readAt(int fd, void* buffer, std::size_t count, off_t offset);
  [[nodiscard]] virtual ssize_t writeAt(int fd, const void* buffer, std::size_t count, off_t offset);
  [[nodiscard]] virtual int status(int fd, struct stat& info);
  // fstatat: `directoryFd` AT_FDCWD for a path; `flags` AT_SYMLINK_NOFOLLOW for lstat.
  [[nodiscard]] virtual int statusAt(int directoryFd, const char* name, struct stat& info, int flags);
  [[nodiscard]] virtual int truncate(int fd, off_t length);
  // Takes an exclusive flock(2) lock for the open file description, held
  // until it is closed; fails at once with EWOULDBLOCK while another open
  // file description holds one. vtbtool locks its outputs the same way (a
  // record lock would not meet this one: on Linux the two kinds ignore each
  // other).
  [[nodiscard]] virtual int lockExclusive(int fd);
  // Another descriptor for the open file description of `fd` (F_DUPFD_CLOEXEC).
  [[nodiscard]] virtual int duplicate(int fd);
  // Makes transfers on `fd` wait again after it was opened with O_NONBLOCK.
  [[nodiscard]] virtual int clearNonBlocking(int fd);
  [[nodiscard]] virtual int makeDirectory(const char* path, mode_t mode);
  // unlinkat: `directoryFd` AT_FDCWD for a path.
  [[nodiscard]] virtual int removeAt(int directoryFd, const char* name);
  // ioctl on an open directory; -1 with errno (ENOTTY) where the file
  // system knows no such request.
  [[nodiscard]] virtual int directoryControl(int fd, unsigned long request, void* argument);
  // Every entry of a directory but "." and "..", in the host's order, with
  // the volume's short names where the directory tells them
  // (VFAT_IOCTL_READDIR_BOTH, through directoryControl);
  // `eachEntry` is called for every entry read (a huge directory takes a
  // while). Returns 0 or the errno that kept the directory from being read.
  [[nodiscard]] virtual int readDirectory(const std::string& path, std::vector<HostDirectoryItem>& items,
                                          void (*eachEntry)(void*), void* context);

  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;
};

// The system's own calls.
Host& realHost();

}  // namespace tramo
