// Running the real vtbtool executable, as users run it.
#pragma once

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/system_files.h"
#include "support/temp_dir.h"

namespace tramo::test {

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
