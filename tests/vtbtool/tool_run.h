// Running the real vtbtool executable, as users run it.
#pragma once

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/system_files.h"
#include "support/temp_dir.h"

namespace tramo::test {

// Three cases of two numbers and a text, with quotes and a missing value.
inline FileDescription sampleFile() {
  FileDescription described;
  described.comments = {"A survey of 1996", "$ second and last comment"};
  described.names = {"AGE", "INCOME", characterName("TOWN")};
  described.precision = 2;
  described.cases = {
      {{number(34), number(52000.5)}, {"Leeds"}},
      {{missingValue(), number(-0.1)}, {"St \"I\", W"}},
      {{number(1e300), number(5e-324)}, {""}},
  };
  return described;
}

// A file of many short cases, a few megabytes long.
inline FileDescription manyCases(int count) {
  FileDescription described;
  described.comments = {"$"};
  described.names = {"AGE", "INCOME", characterName("TOWN")};
  described.precision = 2;
  for (int i = 0; i < count; ++i) described.cases.push_back({{number(i), number(-i * 0.5)}, {"Leeds"}});
  return described;
}

// The wait status of a child, however often a signal interrupts the wait.
inline int waitFor(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return raw;
}

// A Macintosh file of 256 double-precision variables whose `cases` cases
// of zeros lie in a hole: gigabytes to translate that take no room.
inline void writeLargeWideFile(const std::filesystem::path& path, std::uint64_t cases) {
  FileDescription wide;
  wide.comments = {"$"};
  wide.precision = 2;
  for (int i = 0; i < 256; ++i) wide.names.push_back("V" + std::to_string(i));
  writeFile(path, macBytes(wide));
  std::filesystem::resize_file(path, std::filesystem::file_size(path) + 2048ull * cases);
}

// The temporary file that process `pid` is writing in `directory`, as a
// /proc/PID/fd entry that reopens it: an unnamed one shows there as
// "DIRECTORY/#INODE (deleted)", a named one under its hidden name in the
// run's private directory (DIRECTORY/.tramo-.../.tramo-...). Empty while
// there is none.
inline std::filesystem::path temporaryOf(pid_t pid, const std::filesystem::path& directory) {
  std::error_code error;
  const std::string prefix = std::filesystem::canonical(directory, error).string() + "/";
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    std::error_code gone;
    const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
    // A process in a mount namespace of its own, inside a chroot, shows its
    // files by their path from the machine's root: the directory's path
    // then ends the target's, before the name.
    const std::size_t at = gone ? std::string::npos : target.rfind(prefix);
    if (at == std::string::npos || (at > 0 && target[0] != '/')) continue;
    const std::string name = target.substr(at + prefix.size());
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos && name.starts_with("#")) return entry.path();
    if (slash != std::string::npos && name.starts_with(".tramo-") && name.find('/', slash + 1) == std::string::npos &&
        name.substr(slash + 1).starts_with(".tramo-"))
      return entry.path();
  }
  return {};
}

// Waits until `pid` writes a temporary file in `directory` that has grown
// past `bytes`; returns it, or empty when none did within a minute.
inline std::filesystem::path growingTemporary(pid_t pid, const std::filesystem::path& directory, std::uintmax_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::filesystem::path found = temporaryOf(pid, directory);
    std::error_code gone;
    if (!found.empty() && std::filesystem::file_size(found, gone) > bytes && !gone) return found;
    std::this_thread::yield();
  }
  return {};
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs vtbtool with `arguments` (shell words) in `directory`. Standard
// output goes to `stdoutTarget` when given (a shell redirection target).
inline ToolRun vtbtool(const std::filesystem::path& directory, const std::string& arguments,
                       const std::string& stdoutTarget = "") {
  const auto out = directory.parent_path() / (directory.filename().string() + ".out");
  const auto err = directory.parent_path() / (directory.filename().string() + ".err");
  std::string command = "cd '" + directory.string() + "' && '" VTBTOOL_PATH "' " + arguments + " >" +
                        (stdoutTarget.empty() ? "'" + out.string() + "'" : stdoutTarget) + " 2>'" + err.string() +
                        "' </dev/null";
  int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

}  // namespace tramo::test
