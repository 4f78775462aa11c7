#include "fuzz_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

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

// The directory is named like a DOS file (upper-case letters and digits, at
// most 8), so that the command-line tool, which finds files from the host's
// root, sees it under its own name. A name that is not a DOS name would be
// given an alias that shifts whenever another fuzzing process's scratch
// directory beside it comes or goes, and a tool call could then open a file
// of that other process.
std::string makeScratch() {
  // Memory-backed when the host has /dev/shm: the fuzzer writes a file per input.
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (const char* base : {"/dev/shm", "/tmp"}) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = std::string(base) + "/FZ";
      for (int i = 0; i < 6; ++i) path += letters[random() % (sizeof letters - 1)];
      if (::mkdir(path.c_str(), 0700) == 0) return path;
      if (errno != EEXIST) break;
    }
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

std::vector<std::uint8_t> scratchFileBytes(const std::string& name) {
  std::ifstream in(scratchHostPath(name), std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) propertyFailed("cannot read a scratch file back");
  return bytes;
}

bool scratchFileExists(const std::string& name) {
  std::error_code ignored;
  return std::filesystem::exists(scratchHostPath(name), ignored);
}

void removeScratchFile(const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove_all(scratchHostPath(name), ignored);
}

std::string scratchHostPath(const std::string& name) {
  scratchDos();
  return scratchPath() + "/" + name;
}

void propertyFailed(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  // abort() skips the atexit handler; the input that failed is kept by the
  // fuzzer, the scratch files are of no more use.
  removeScratch();
  std::abort();
}

}  // namespace tramo::fuzz
