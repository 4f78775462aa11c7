// Host identity: which host file or directory a name leads to.
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

namespace tramo {

using namespace dos_internal;

// With followLink false a symbolic link is identified as itself; with true the link's target is,
// so a dangling link then yields nothing.
std::optional<HostIdentity> identityIn(const DirectoryHandle& directory, const std::string& hostName, bool followLink) {
  struct stat info {};
  if (directory.host->statusAt(directory.fd, hostName.c_str(), info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return identityOf(info);
}

bool isSymbolicLinkIn(const DirectoryHandle& directory, const std::string& hostName) {
  struct stat info {};
  return directory.host->statusAt(directory.fd, hostName.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode);
}

bool isOrdinaryFileIn(const DirectoryHandle& directory, const std::string& hostName) {
  struct stat info {};
  return directory.host->statusAt(directory.fd, hostName.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode);
}

std::optional<HostIdentity> hostIdentity(Dos& dos, std::string_view name) {
  // A bound name is looked up from its directory's open descriptor, not by path. A binding without
  // a directory has no identity.
  if (EntryBinding* binding = boundEntry(dos, name))
    return binding->directory ? identityIn(*binding->directory, binding->hostName) : std::nullopt;
  auto path = hostPathOf(dos, name);
  struct stat info {};
  // Flags of 0 follow links, so an unbound link and its target share one identity.
  if (!path || dos.host->statusAt(AT_FDCWD, path->c_str(), info, 0) != 0) return std::nullopt;
  return identityOf(info);
}

bool sameHostObject(Dos& dos, std::string_view a, std::string_view b) {
  auto identityA = hostIdentity(dos, a);
  // Testing identityA first keeps two names that both lead nowhere from comparing equal as two
  // empty optionals.
  return identityA && identityA == hostIdentity(dos, b);
}

bool fileEntryExists(Dos& dos, std::string_view name) {
  if (EntryBinding* binding = boundEntry(dos, name)) {
    struct stat info {};
    // The link itself is examined here, so a bound link counts as a file entry even when it
    // dangles or leads to a directory.
    return binding->directory &&
           dos.host->statusAt(binding->directory->fd, binding->hostName.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(info.st_mode);
  }
  ResolvedPath resolved;
  return resolve(dos, name, false, resolved) == 0 && resolved.exists && !resolved.isDirectory;
}

}  // namespace tramo
