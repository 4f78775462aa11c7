/*
 * Publishes prepared outputs one at a time through plain system calls, stopping at the first step
 * that fails. One source buffer serves the whole run, and its contents are read only for the cost
 * of reading. Outputs published before a failure stay in place.
 */
#include "publish_floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool failed(const char* step, const std::string& name) {
  std::fprintf(stderr, "publish floor: %s %s: %s\n", step, name.c_str(), std::strerror(errno));
  return false;
}

// A write may take fewer bytes than asked, so the rest is offered again until nothing is left.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readWhole(const std::filesystem::path& path, std::vector<std::uint8_t>& into) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  into.resize(1 << 16);
  std::size_t used = 0;
  for (;;) {
    // A full buffer doubles, from 65,536 to 131,072 bytes and so on. It is not trimmed at the end,
    // so its size is not the file's length.
    if (used == into.size()) into.resize(2 * into.size());
    const ssize_t n = ::read(fd, into.data() + used, into.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    used += static_cast<std::size_t>(n);
  }
}

// Links the unnamed file `fd` to `name` in `directory`: directly where the
// kernel lets this process, through /proc otherwise.
bool linkUnnamed(int fd, int directory, const std::string& name) {
  if (::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is a symbolic link; without the flag linkat would try to link that entry
  // itself, not the open file.
  return ::linkat(AT_FDCWD, viaProc.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool publishLikeASession(const std::filesystem::path& destination, const std::vector<FloorOutput>& outputs) {
  const int directory = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return failed("open", destination.string());
  std::vector<std::uint8_t> source;
  bool ok = true;
  for (const FloorOutput& output : outputs) {
    if (!readWhole(output.source, source)) {
      ok = failed("read", output.source.string());
      break;
    }
    // Until it is linked the file has no name, so closing it after a failed write leaves nothing
    // behind.
    const int fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      ok = failed("make an unnamed file for", output.name);
      break;
    }
    // The data is synced before the name exists, so a crash cannot leave the name on unsynced
    // contents; syncing the directory then makes the name itself last.
    if (!writeAll(fd, output.bytes.data(), output.bytes.size()) || ::fsync(fd) != 0 ||
        !linkUnnamed(fd, directory, output.name) || ::fsync(directory) != 0) {
      // Reported before the close, which could overwrite errno.
      ok = failed("write, sync and name", output.name);
      ::close(fd);
      break;
    }
    ::close(fd);
  }
  ::close(directory);
  return ok;
}
