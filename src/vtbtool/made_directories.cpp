#include "vtbtool/made_directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tramo {

MadeDirectories::~MadeDirectories() {
  // rmdir removes only an empty directory: one another program filled meanwhile stays too.
  for (std::size_t i = paths.size(); i-- > 0;) {
    struct stat entry {};
    if (::lstat(paths[i].c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode)) continue;
    if (i >= identities.size() || entry.st_dev != identities[i].first || entry.st_ino != identities[i].second) continue;
    ::rmdir(paths[i].c_str());
  }
}

int makeDirectories(const std::string& path, MadeDirectories& made) {
  // Each prefix that ends before a slash, then the whole path.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && !prefix.ends_with('/')) {
      if (::mkdir(prefix.c_str(), 0777) == 0) {
        // (A directory whose identity cannot be taken is never removed.)
        struct stat madeEntry {};
        const int measured = ::lstat(prefix.c_str(), &madeEntry) == 0 ? 0 : errno;
        made.paths.push_back(prefix);
        made.identities.emplace_back(madeEntry.st_dev, madeEntry.st_ino);
        if (measured != 0) return measured;
        // The new directory's name is on the disk before anything is named
        // in it: a power cut after "converted" keeps the way to the output.
        const std::size_t cut = prefix.find_last_of('/');
        const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : prefix.substr(0, cut);
        const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        const int synced = ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
        ::close(fd);
        if (synced != 0) return synced;
      } else if (errno != EEXIST) {
        return errno;
      } else {
        struct stat entry {};
        if (::stat(prefix.c_str(), &entry) != 0) return errno;
        if (!S_ISDIR(entry.st_mode)) return ENOTDIR;
      }
    }
    if (end == std::string::npos) return 0;
  }
}

}  // namespace tramo
