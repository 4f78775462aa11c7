/*
 * Opens inputs and detects a change by taking the open descriptor's status twice, through the same
 * fingerprintOf, and comparing field by field.
 */
#include "platform/host/source_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tramo {

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

int openSourceReadOnly(const std::string& path, int& fd) {
  // O_NOCTTY keeps a terminal device given as input from becoming the controlling terminal.
  fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

void fingerprintOf(const struct stat& info, SourceFingerprint& print) {
  print.size = info.st_size;
  print.modified = info.st_mtim;
  print.changed = info.st_ctim;
  print.device = info.st_dev;
  print.inode = info.st_ino;
}

int takeFingerprint(int fd, SourceFingerprint& print) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  fingerprintOf(info, print);
  return 0;
}

int compareFingerprint(int fd, const SourceFingerprint& print) {
  SourceFingerprint now;
  if (int error = takeFingerprint(fd, now)) return error;
  // The change time also catches a rewrite of equal size whose modification time was set back; a
  // mere chmod counts as a change too.
  if (now.size != print.size || !sameTime(now.modified, print.modified) || !sameTime(now.changed, print.changed) ||
      now.device != print.device || now.inode != print.inode)
    return sourceChanged;
  return 0;
}

}  // namespace tramo
