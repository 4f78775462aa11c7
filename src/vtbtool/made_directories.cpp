#include "vtbtool/made_directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vtbtool/messages.h"

namespace tramo {

MadeDirectories::~MadeDirectories() { removeMadeDirectories(made); }

int makeDirectories(const std::string& path, MadeDirectories& made) {
  int fd = -1;
  WalkRefusalFacts refusal;
  const std::size_t before = made.made.size();
  const int error = walkToDirectory(path, false, true, fd, refusal, made.made);
  if (fd >= 0) ::close(fd);
  if (refusal.kind != WalkRefusal::none) {
    made.refusal = walkRefusalReason(refusal);
    made.refusalComponent = refusal.component;
  }
  // The new directory's name is on the disk before anything is named in
  // it: a power cut after "converted" keeps the way to the output.
  for (std::size_t i = before; i < made.made.size(); ++i)
    if (made.made[i].parentFd >= 0 && ::fsync(made.made[i].parentFd) != 0 && errno != EINVAL && error == 0)
      return errno;
  return error;
}

std::string madeDirectoriesFailure(int error, const MadeDirectories& made, const std::string& notDirectory) {
  if (error == 0) return {};
  if (!made.refusal.empty()) return made.refusal;
  return error == ENOTDIR ? notDirectory : hostWords(error);
}

}  // namespace tramo
