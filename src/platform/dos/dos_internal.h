// What the parts of the DOS layer share among themselves (dos_*.cpp); no
// other code includes this.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace tramo::dos_internal {

inline constexpr int dosInvalidDrive = 15;

// 8.3 names and aliases: dos_names.cpp.
std::string upper(std::string_view text);
// True when the host name keeps its own name as its DOS name.
[[nodiscard]] bool takesShortName(const DirectoryEntry& entry);
// Gives a long name its alias in a listing: the first ~N of its stem that
// is free, counted from where the stem's last alias ended.
void assignAlias(CachedListing& listing, DirectoryEntry& entry);
// The alias assignAlias would give next, leaving the listing as it is.
std::string aliasAmong(const CachedListing& listing, const std::string& hostName);
// The short name a FAT volume gives a long name it does not hold yet: six
// characters of it, "~" and the lowest number free, three of its extension.
std::string volumeAliasAmong(const CachedListing& listing, const std::string& hostName);

// Host paths.
std::string joinHost(const std::string& directory, const std::string& name);
std::string parentOf(const std::string& hostPath);
std::string lastComponent(const std::string& hostPath);
// The status of a host path, all zero when there is none.
struct stat statOf(Dos& dos, const std::string& hostPath);
inline HostIdentity identityOf(const struct stat& info) { return HostIdentity{info.st_dev, info.st_ino}; }

// The listing cache: dos_listing.cpp.
// The listing of a directory, through the cache: one scan serves every
// lookup until the directory changes. With `settled`, a listing made just as
// the directory changed is made again: a lookup that missed in it, or a
// search, may otherwise not see a file created in the same tick.
CachedListing& listingOf(Dos& dos, const std::string& hostDirectory, bool settled);
// A component names the entry whose DOS name it is; one led by exactHostName
// names the entry whose host name is the rest exactly.
const DirectoryEntry* findEntry(const std::vector<DirectoryEntry>& entries, const std::string& component);
// Not found: `hostError` (when given) is the errno that kept the directory
// from being read, or 0 when the name is not in it.
[[nodiscard]] std::optional<DirectoryEntry> lookUp(Dos& dos, const std::string& hostDirectory,
                                                   const std::string& component, int* hostError = nullptr);
// A host directory's DOS entries, read afresh on `host`, as listDosDirectory.
std::vector<DirectoryEntry> listOnHost(Host& host, const std::string& hostDirectory);
// A name as typed: a trailing period is no part of it ("SUB." is "SUB").
std::string typedName(const std::string& component);
// After the program's own change to a directory (`before`: its status just
// before): the cached listing takes it in, or is dropped.
void noteChange(Dos& dos, const std::string& hostDirectory, const struct stat& before, const std::string& hostName,
                bool added);

// Drives and paths: dos_drives.cpp.
// A DOS path taken apart and found on the host.
struct ResolvedPath {
  char drive = 'C';
  std::vector<std::string> components;  // DOS names from the drive's root
  std::string hostPath;
  bool exists = false;
  bool isDirectory = false;
  std::string missingName;  // when !exists: the last component, as typed, upper-cased
};
// Resolves `path` (optional drive, absolute or relative, "\" or "/" as
// separators). Every component but the last must be an existing directory;
// the last may be missing when `allowMissingLast`. Returns 0 or a DOS code.
[[nodiscard]] int resolve(Dos& dos, std::string_view path, bool allowMissingLast, ResolvedPath& out);

// Files: dos_files.cpp.
// Hands written bytes to the host. Returns 0 or the host's errno. Only an
// explicit flush (with `dos`) may end the program on a signal.
[[nodiscard]] int flushBuffer(DosFile& file, Dos* dos = nullptr);
// Flushes and closes; returns 0 or the host's errno.
[[nodiscard]] int closeHandle(DosFile& file);
// The file takes over an open descriptor, at position 0.
void adoptDescriptor(DosFile& file, Host& host, int fd, std::string hostPath);

// Entry binding: dos_binding.cpp.
[[nodiscard]] int openBound(Dos& dos, DosFile& file, EntryBinding& binding);
[[nodiscard]] int createBound(Dos& dos, DosFile& file, EntryBinding& binding);
[[nodiscard]] int removeBound(Dos& dos, EntryBinding& binding);

}  // namespace tramo::dos_internal
