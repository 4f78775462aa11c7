#include "vtbtool/made_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tramo {

MadeDirectories::~MadeDirectories() {
  // rmdir removes only an empty directory: one another program filled meanwhile stays too.
  for (auto at = paths.rbegin(); at != paths.rend(); ++at) ::rmdir(at->c_str());
}

int makeDirectories(const std::string& path, MadeDirectories& made) {
  // Each prefix that ends before a slash, then the whole path.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && !prefix.ends_with('/')) {
      if (::mkdir(prefix.c_str(), 0777) == 0) {
        made.paths.push_back(prefix);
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
