// Outputs whole or absent: real signals, concurrent runs, full disks.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

extern char** environ;

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

// Starts vtbtool in `directory` with its standard error into `errFile`.
pid_t startVtbtool(const fs::path& directory, std::vector<std::string> arguments, const fs::path& errFile) {
  arguments.insert(arguments.begin(), VTBTOOL_PATH);
  std::vector<char*> argv;
  for (auto& word : arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, VTBTOOL_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two runs publish into one directory at once: one wins, the other is told
// the name exists, and the output is one whole conversion. Repeated until
// the race (both past the first existence check) has been hit.
TEST(VtbtoolPublication, TwoConcurrentRunsHaveExactlyOneWinner) {
  TempDir dir;
  FileDescription described = manyCases(60000);
  writeFile(dir / "S.VTB", macBytes(described));
  const Bytes expected = pcBytes(described);
  int raced = 0, rounds = 0;
  for (; rounds < 200 && raced < 3; ++rounds) {
    fs::remove_all(dir / "out");
    pid_t a = startVtbtool(dir.path, {"convert", "-q", "-o", "out", "S.VTB"}, dir / "a.err");
    pid_t b = startVtbtool(dir.path, {"convert", "-q", "-o", "out", "S.VTB"}, dir / "b.err");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    int statusA = waitFor(a), statusB = waitFor(b);
    ASSERT_TRUE(WIFEXITED(statusA) && WIFEXITED(statusB));
    ASSERT_EQ(WEXITSTATUS(statusA) + WEXITSTATUS(statusB), 1) << slurp(dir / "a.err") << slurp(dir / "b.err");
    const std::string loser = slurp(dir / (WEXITSTATUS(statusA) == 1 ? "a.err" : "b.err"));
    EXPECT_NE(loser.find("out/S.VTB exists"), std::string::npos) << loser;
    if (loser.find("it appeared during the conversion") != std::string::npos) ++raced;
    ASSERT_EQ(namesIn(dir / "out"), std::vector<std::string>{"S.VTB"});
    ASSERT_EQ(readFile(dir / "out" / "S.VTB"), expected);
  }
  EXPECT_EQ(raced, 3) << "the race was not hit in " << rounds << " rounds";

  // With --force each replaces, unless it meets the other's output while
  // that is still locked; what is left is one whole conversion.
  for (int round = 0; round < 10; ++round) {
    pid_t a = startVtbtool(dir.path, {"convert", "-qf", "-o", "out", "S.VTB"}, dir / "a.err");
    pid_t b = startVtbtool(dir.path, {"convert", "-qf", "-o", "out", "S.VTB"}, dir / "b.err");
    const int statusA = waitFor(a), statusB = waitFor(b);
    EXPECT_TRUE(statusA == 0 || statusB == 0) << slurp(dir / "a.err") << slurp(dir / "b.err");
    for (auto [status, err] : {std::pair{statusA, "a.err"}, std::pair{statusB, "b.err"}})
      if (status != 0) {
        EXPECT_EQ(slurp(dir / err), "vtbtool: S.VTB: out/S.VTB is being written by another program\n");
      }
    ASSERT_EQ(namesIn(dir / "out"), std::vector<std::string>{"S.VTB"});
    ASSERT_EQ(readFile(dir / "out" / "S.VTB"), expected);
  }
}

// A disk that fills: the output is never left partial, an existing file
// keeps its bytes, and the host's reason is given.
TEST(VtbtoolPublication, AFullDiskLeavesNoPartialOutput) {
  TempDir dir;
  fs::create_directory(dir / "small");
  if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir / "small"};
  writeFile(dir / "small" / "KEEP.CSV", {'o', 'l', 'd'});
  writeFile(dir / "S.VTB", macBytes(manyCases(20000)));
  struct Case {
    std::string arguments;
    std::string err;
  } cases[] = {
      {"convert -q -o small S.VTB", "vtbtool: S.VTB: cannot write the output: No space left on device\n"},
      {"export -o small/T.CSV S.VTB", "vtbtool: small/T.CSV: No space left on device\n"},
      {"export --force -o small/KEEP.CSV S.VTB", "vtbtool: small/KEEP.CSV: No space left on device\n"},
  };
  for (const auto& c : cases) {
    ToolRun run = vtbtool(dir.path, c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_EQ(run.err, c.err) << c.arguments;
    EXPECT_EQ(namesIn(dir / "small"), std::vector<std::string>{"KEEP.CSV"}) << c.arguments;
    EXPECT_EQ(readFile(dir / "small" / "KEEP.CSV"), (Bytes{'o', 'l', 'd'})) << c.arguments;
  }
}

// A real signal to a real conversion of a large file: the temporary file is
// removed, the existing output keeps its bytes, and the run ends by the
// signal, as a shell expects of a program it stopped.
TEST(VtbtoolSignals, AStoppedConversionLeavesNothingBehind) {
  TempDir dir;
  // Four gigabytes of cases of zeros, in a hole that takes no room.
  writeLargeWideFile(dir / "BIG.VTB", 2'000'000);
  fs::create_directory(dir / "out");
  writeFile(dir / "out" / "BIG.VTB", {'o', 'l', 'd'});
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    pid_t pid = startVtbtool(dir.path, {"convert", "--force", "-o", "out", "BIG.VTB"}, dir / "err");
    ASSERT_GT(pid, 0);
    // Wait until the temporary file is there and growing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool growing = false;
    while (!growing && std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : fs::directory_iterator(dir / "out")) {
        std::error_code gone;
        if (entry.path().filename().string().starts_with(".vtbtool-") && fs::file_size(entry.path(), gone) > (4u << 20))
          growing = true;
      }
      std::this_thread::yield();
    }
    ASSERT_TRUE(growing) << "no temporary file grew";
    ASSERT_EQ(::kill(pid, signal), 0);
    int raw = waitFor(pid);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << signal << ": " << raw << slurp(dir / "err");
    EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{"BIG.VTB"}) << signal;
    EXPECT_EQ(readFile(dir / "out" / "BIG.VTB"), (Bytes{'o', 'l', 'd'})) << signal;
    EXPECT_EQ(slurp(dir / "err"), "") << signal;
  }
}

}  // namespace
}  // namespace tramo::test
