#include "fuzz_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tramo::fuzz {

namespace {

std::string& scratchPath() {
  static std::string path;
  return path;
}

void removeScratch() {
  std::error_code ignored;
  if (!scratchPath().empty()) std::filesystem::remove_all(scratchPath(), ignored);
}

std::string makeScratch() {
  // Memory-backed when the host has /dev/shm: the fuzzer writes a file per input.
  for (const char* base : {"/dev/shm", "/tmp"}) {
    std::string pattern = std::string(base) + "/tramo-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data())) return pattern;
  }
  propertyFailed("cannot make a scratch directory");
}

}  // namespace

Dos& scratchDos() {
  static Dos dos = [] {
    scratchPath() = makeScratch();
    std::atexit(removeScratch);
    return makeDos(scratchPath());
  }();
  return dos;
}

void putScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  scratchDos();
  const std::string path = scratchPath() + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) propertyFailed("cannot write a scratch file");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) propertyFailed("cannot write a scratch file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void propertyFailed(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace tramo::fuzz
