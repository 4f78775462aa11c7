/*
 * Puts a finished file in place in one step. publishFile resolves the directory, has the caller's
 * `write` fill a temporary file there through a Dos made over "/", syncs it and then moves it to
 * the final name. Each failure returns early with a code, and the temporary file's destructor does
 * the clearing up. The two path helpers stand apart and share no state with it.
 */
#include "python/publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace tramo {

namespace {

// An empty path means there is nothing to remove; `kept` is set once the file has its final name.
struct TemporaryFile {
  std::string path;
  bool kept = false;
  ~TemporaryFile() {
    if (!path.empty() && !kept) ::unlink(path.c_str());
  }
};

}  // namespace

PublishResult publishFile(const std::string& target, bool overwrite,
                          const std::function<int(Dos&, const std::string&)>& write) {
  PublishResult result;
  result.path = target;
  auto fail = [&](int code) {
    result.hostError = code;
    return result;
  };
  const std::filesystem::path targetPath(target);
  std::string parent = targetPath.parent_path().string();
  if (parent.empty()) parent = ".";
  // Only the parent is resolved, so it must exist; a symbolic link at the target itself is
  // replaced, not followed. With /data as working directory, "out.vtb" has parent "." and becomes
  // /data/out.vtb.
  char* resolved = ::realpath(parent.c_str(), nullptr);
  if (!resolved) return fail(errno);
  const std::string directory = resolved;
  std::free(resolved);
  const std::string finalPath = directory + "/" + targetPath.filename().string();
  struct stat status {};
  if (::lstat(finalPath.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return fail(EISDIR);
    // A device, pipe or socket is no file to replace: the rename would put
    // a regular file in place of the node.
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return fail(EINVAL);
    if (!overwrite) return fail(EEXIST);
  }

  // In the same directory as the target, because rename cannot cross file systems.
  TemporaryFile temporary{directory + "/.vortab-XXXXXX"};
  const int fd = ::mkstemp(temporary.path.data());
  if (fd < 0) {
    temporary.path.clear();
    return fail(errno);
  }
  // The mask can only be read by setting it, hence the second call. mkstemp creates the file with
  // mode 0600; a mask of 022 makes it 0644, as for an ordinary new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    // Saved first, since close may change errno.
    const int code = errno;
    ::close(fd);
    return fail(code);
  }
  ::close(fd);

  Dos dos = makeDos("/");
  auto dosName = dosPathOfHost(dos, temporary.path);
  if (!dosName) return fail(ENOENT);
  if (int code = write(dos, *dosName)) {
    result.writeCode = code;
    return result;
  }
  // The contents reach the disk before the name does.
  const int synced = ::open(temporary.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (synced < 0) return fail(errno);
  if (::fsync(synced) != 0) {
    const int code = errno;
    ::close(synced);
    return fail(code);
  }
  ::close(synced);
  if (overwrite) {
    if (::rename(temporary.path.c_str(), finalPath.c_str()) != 0) return fail(errno);
  } else if (::renameat2(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) != 0) {
    // A file that appeared meanwhile is not replaced.
    if (errno != EINVAL) return fail(errno);
    // EINVAL means the file system lacks RENAME_NOREPLACE. link also fails if the name exists, so
    // nothing is replaced this way either.
    if (::link(temporary.path.c_str(), finalPath.c_str()) != 0) return fail(errno);
    ::unlink(temporary.path.c_str());
  }
  temporary.kept = true;
  return result;
}

std::string destinationFor(const std::string& source, const std::string& destination) {
  std::error_code error;
  // With an error code given, a destination that does not exist counts as no directory and is
  // returned as it is. "/a/x.vtb" into the directory "/out" gives "/out/x.vtb".
  if (std::filesystem::is_directory(destination, error))
    return (std::filesystem::path(destination) / std::filesystem::path(source).filename()).string();
  return destination;
}

// stat follows links, so a symbolic link and its target, or two hard links, are the same file.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace tramo
