// Who may read an output: its permission bits, its group and its ACL, by
// the rule of publication.h.
#include <acl/libacl.h>
#include <pwd.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/publication/publication.h"
#include "platform/publication/publication_internal.h"

namespace tramo {

namespace publication_internal {

int minimalAcl(int fd, mode_t mode) {
  const int extended = ::acl_extended_fd(fd);
  if (extended < 0) return errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : errno;  // no ACLs there
  if (extended == 0) return 0;
  acl_t acl = ::acl_from_mode(mode);
  if (!acl) return errno;
  const int error = ::acl_set_fd(fd, acl) == 0 ? 0 : errno;
  ::acl_free(acl);
  return error;
}

int settleAccess(int fd, mode_t mode, const SourceAccess& source, mode_t& settled) {
  settled = mode;
  if (source.extendedAcl) settled &= 0700;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  if ((settled & 070) != 0) {
    const bool sameGroup = source.oneGroup && info.st_gid == source.group;
    // The output's group may be made the source's only by a member of it
    // (or root); else no one of the output's group reads what the source's may.
    if (!sameGroup && !(source.oneGroup && ::fchown(fd, static_cast<uid_t>(-1), source.group) == 0))
      settled &= ~static_cast<mode_t>(070);
  }
  return 0;
}

}  // namespace publication_internal

SourceAccess sourceAccessOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return SourceAccess{};
  return sourceAccessOf(fd, info);
}

SourceAccess sourceAccessOf(int fd, const struct stat& info) {
  SourceAccess access;
  access.mode = info.st_mode & 07777;
  access.group = info.st_gid;
  access.extendedAcl = ::acl_extended_fd(fd) == 1;
  return access;
}

SourceAccess commonAccess(const SourceAccess& a, const SourceAccess& b) {
  SourceAccess both;
  both.mode = a.mode & b.mode;
  both.group = a.group;
  both.oneGroup = a.oneGroup && b.oneGroup && a.group == b.group;
  both.extendedAcl = a.extendedAcl || b.extendedAcl;
  return both;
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

}  // namespace tramo
