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
#include <fstream>
#include <iterator>
#include <thread>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

extern char** environ;

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

// Starts `words` (a command that becomes vtbtool, or vtbtool's arguments
// alone) in `directory` with its standard error into `errFile`.
pid_t startVtbtool(const fs::path& directory, std::vector<std::string> arguments, const fs::path& errFile) {
  if (arguments.empty() || arguments[0] == "convert" || arguments[0] == "export" || arguments[0] == "info")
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
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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

  // With --force both replace, each from its own temporary file: the name
  // ends on one whole conversion, and no lock of the other's is in the way.
  for (int round = 0; round < 10; ++round) {
    pid_t a = startVtbtool(dir.path, {"convert", "-qf", "-o", "out", "S.VTB"}, dir / "a.err");
    pid_t b = startVtbtool(dir.path, {"convert", "-qf", "-o", "out", "S.VTB"}, dir / "b.err");
    const int statusA = waitFor(a), statusB = waitFor(b);
    EXPECT_TRUE(statusA == 0 && statusB == 0) << slurp(dir / "a.err") << slurp(dir / "b.err");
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
      {"export -q -o small/T.CSV S.VTB", "vtbtool: small/T.CSV: No space left on device\n"},
      {"export -q --force -o small/KEEP.CSV S.VTB", "vtbtool: small/KEEP.CSV: No space left on device\n"},
  };
  for (const auto& c : cases) {
    ToolRun run = vtbtool(dir.path, c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_EQ(run.err, c.err) << c.arguments;
    EXPECT_EQ(namesIn(dir / "small"), std::vector<std::string>{"KEEP.CSV"}) << c.arguments;
    EXPECT_EQ(readFile(dir / "small" / "KEEP.CSV"), (Bytes{'o', 'l', 'd'})) << c.arguments;
  }
}

// Every way publication gives a name, each run for real: by root and by an
// ordinary user (nobody, through setpriv: without CAP_DAC_READ_SEARCH, on a
// kernel before 6.10, an unnamed file is linked through its /proc/self/fd
// entry, which the preloaded library makes this kernel do), on a system with
// and without unnamed files (O_TMPFILE) and with and without
// renameat2(RENAME_NOREPLACE) (both refused by a preloaded library, which
// notes each refusal), a new output and a replacement. Each gives the whole
// output under its name and nothing else in the directory.
TEST(VtbtoolPublication, EveryPathOfNamingAnOutputGivesTheWholeFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run vtbtool as root and, through setpriv, as nobody";
  TempDir dir;
  fs::permissions(dir.path, fs::perms::all);
  const FileDescription described = manyCases(300);
  writeFile(dir / "S.VTB", macBytes(described));
  const Bytes expected = pcBytes(described);
  // A copy of the tool that nobody may run: the build may lie under a home
  // directory that only root enters.
  fs::copy_file(VTBTOOL_PATH, dir / "vtbtool");
  fs::copy_file(OLDER_KERNEL_PATH, dir / "older_kernel.so");
  fs::permissions(dir / "S.VTB", fs::perms::owner_all | fs::perms::others_read);
  for (const bool nobody : {false, true})
    for (const bool tmpfile : {true, false})
      for (const bool renameat2 : {true, false})
        for (const bool replace : {false, true}) {
          const std::string label = std::string(nobody ? "nobody" : "root") + (tmpfile ? "" : ", no O_TMPFILE") +
                                    (renameat2 ? "" : ", no renameat2") + (replace ? ", replacing" : ", new");
          SCOPED_TRACE(label);
          const fs::path out = dir / "out";
          fs::remove_all(out);
          fs::create_directory(out);
          if (replace) writeFile(out / "S.VTB", {'o', 'l', 'd'});
          const fs::path log = dir / "refusals";
          fs::remove(log);
          if (nobody) {
            for (const fs::path& path : {out, out / "S.VTB"})
              if (fs::exists(path)) {
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
              }
          }
          std::string command = "cd '" + dir.str() + "' && env LD_PRELOAD='" + (dir / "older_kernel.so").string() +
                                "' ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "
                                "TRAMO_REFUSALS_LOG='" +
                                log.string() + "' " + (tmpfile ? "" : "TRAMO_NO_TMPFILE=1 ") +
                                (renameat2 ? "" : "TRAMO_NO_RENAMEAT2=1 ") +
                                (nobody ? "TRAMO_NO_EMPTY_PATH_LINK=1 " : "") +
                                (nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                                "./vtbtool convert -q" + (replace ? " --force" : "") + " -o out S.VTB";
          ASSERT_EQ(std::system(command.c_str()), 0) << command;
          EXPECT_EQ(readFile(out / "S.VTB"), expected);
          std::vector<std::string> names;
          for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
          EXPECT_EQ(names, std::vector<std::string>{"S.VTB"});
          // The refusals asked for were made: the fallback ran.
          std::string refusals;
          if (fs::exists(log)) {
            std::ifstream in(log);
            refusals.assign(std::istreambuf_iterator<char>(in), {});
          }
          EXPECT_EQ(refusals.find("O_TMPFILE") != std::string::npos, !tmpfile);
          EXPECT_EQ(refusals.find("AT_EMPTY_PATH") != std::string::npos, nobody && tmpfile);
          // A replacement is a rename, which needs no RENAME_NOREPLACE; a
          // new named output asks for it.
          EXPECT_EQ(refusals.find("renameat2") != std::string::npos, !renameat2 && !tmpfile && !replace);
        }
}

// Readies `dir` for a run of a copy of vtbtool (dir/vtbtool) by a second
// user, an unused uid and gid, who gets the entries `owned`; returns the
// setpriv words that run a program as that user.
std::string givenToSecondUser(const TempDir& dir, const std::vector<std::string>& owned) {
  const uid_t other = 64031;        // no one's: only the number counts
  if (::geteuid() != 0) return {};  // only root gives files away
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(VTBTOOL_PATH, dir / "vtbtool", fs::copy_options::overwrite_existing);
  for (const std::string& name : owned) EXPECT_EQ(::chown((dir / name).c_str(), other, other), 0) << name;
  return "setpriv --reuid=" + std::to_string(other) + " --regid=" + std::to_string(other) + " --clear-groups";
}

// A real signal to a real conversion of a large file, for every signal
// that ends vtbtool: the temporary file is removed, the existing output
// keeps its bytes, and the run ends by the signal, as a shell expects of a
// program it stopped. Without /proc (hidden in a mount namespace of its
// own), run by a user who cannot name an unnamed file by its descriptor,
// the temporary file has a hidden name in the run's private directory,
// which must go too.
TEST(VtbtoolSignals, EverySignalThatEndsAConversionLeavesNothingBehind) {
  TempDir dir;
  // Four gigabytes of cases of zeros, in a hole that takes no room.
  writeLargeWideFile(dir / "BIG.VTB", 2'000'000);
  fs::create_directory(dir / "out");
  writeFile(dir / "out" / "BIG.VTB", {'o', 'l', 'd'});
  const std::string asOther = givenToSecondUser(dir, {"out", "out/BIG.VTB"});
  std::vector<bool> withProc{true};
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' runtime reads /proc as the program starts
  if (::geteuid() == 0 && std::system("unshare -m true 2>/dev/null") == 0) withProc.push_back(false);
#endif
  for (bool proc : withProc) {
    for (int signal :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGABRT}) {
      // (No core files: SIGQUIT and SIGABRT would leave one.)
      std::vector<std::string> words{"prlimit", "--core=0"};
      if (!proc)
        words.insert(words.end(),
                     {"unshare", "-m", "--propagation", "private", "sh", "-c",
                      "mount -t tmpfs none /proc && exec " + asOther + " \"$0\" \"$@\"", (dir / "vtbtool").string()});
      else
        words.push_back(VTBTOOL_PATH);
      words.insert(words.end(), {"convert", "--force", "-o", "out", "BIG.VTB"});
      pid_t pid = startVtbtool(dir.path, words, dir / "err");
      ASSERT_GT(pid, 0);
      const std::string context = std::string(proc ? "" : "without /proc: ") + strsignal(signal);
      const fs::path temporary = growingTemporary(pid, dir / "out", 4u << 20);
      ASSERT_FALSE(temporary.empty()) << context << ": no temporary file grew; " << slurp(dir / "err");
      if (!proc) {
        EXPECT_NE(::access(temporary.c_str(), F_OK), -1);
        const fs::path named = fs::read_symlink(temporary);
        EXPECT_TRUE(named.filename().string().starts_with(".tramo-")) << context;
        EXPECT_TRUE(named.parent_path().filename().string().starts_with(".tramo-")) << context << ": " << named;
      }
      ASSERT_EQ(::kill(pid, signal), 0);
      int raw = waitFor(pid);
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << context << ": " << raw << slurp(dir / "err");
      EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{"BIG.VTB"}) << context;
      EXPECT_EQ(readFile(dir / "out" / "BIG.VTB"), (Bytes{'o', 'l', 'd'})) << context;
      EXPECT_EQ(slurp(dir / "err"), "") << context;
    }
  }
}

// SIGKILL leaves a hidden temporary file (where there are no unnamed ones);
// the next run into that directory removes it, having taken its lock.
TEST(VtbtoolSignals, WhatSigkillLeftIsRemovedByTheNextRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs vtbtool without /proc, where the sanitizers' runtime cannot start";
#endif
  if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "needs mount namespaces";
  TempDir dir;
  writeLargeWideFile(dir / "BIG.VTB", 2'000'000);
  writeFile(dir / "S.VTB", macBytes(manyCases(10)));
  fs::create_directory(dir / "out");
  const std::string asOther = givenToSecondUser(dir, {"out"});
  pid_t pid = startVtbtool(dir.path,
                           {"unshare", "-m", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs none /proc && exec " + asOther + " \"$0\" \"$@\"",
                            (dir / "vtbtool").string(), "convert", "-o", "out", "BIG.VTB"},
                           dir / "err");
  ASSERT_GT(pid, 0);
  ASSERT_FALSE(growingTemporary(pid, dir / "out", 1u << 20).empty());
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  waitFor(pid);
  // The private directory, its temporary file inside.
  const std::vector<std::string> left = namesIn(dir / "out");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".tramo-")) << left[0];
  EXPECT_EQ(namesIn(dir / "out" / left[0]).size(), 1u);
  ASSERT_EQ(std::system(("cd '" + dir.str() + "' && " + asOther + " ./vtbtool convert -q -o out S.VTB").c_str()), 0);
  EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{"S.VTB"});
}

}  // namespace
}  // namespace tramo::test
