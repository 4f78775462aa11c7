// vtbtool at the machine's limits and beside other programs: resource
// limits set by prlimit, an output another program holds locked, and a
// working directory deeper than PATH_MAX. Every run ends the orderly way:
// a message in the host's words, no temporary file left, existing files
// kept whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

extern char** environ;

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int raw = -1;  // wait status
  std::string err;
};

// Spawns `words` in `directory`, with standard output into `out` and
// standard error into a pipe (a file would be bound by a file-size limit
// too), only descriptors 0 to 2 open, and `extraEnvironment` added.
pid_t spawnIn(const fs::path& directory, std::vector<std::string> words, const fs::path& out, int errFd,
              const std::vector<std::string>& extraEnvironment = {}) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment(extraEnvironment);
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Runs `prlimit LIMIT vtbtool ARGUMENTS...` (prlimit sets the limit and
// becomes vtbtool) in `directory`.
Outcome limitedRun(const fs::path& directory, const std::string& limit, const std::vector<std::string>& arguments,
                   const fs::path& out = "/dev/null", const std::vector<std::string>& extraEnvironment = {}) {
  std::vector<std::string> words{"prlimit", limit, VTBTOOL_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  pid_t pid = spawnIn(directory, words, out, pipeFds[1], extraEnvironment);
  ::close(pipeFds[1]);
  Outcome outcome;
  char chunk[4096];
  for (ssize_t got; (got = ::read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    outcome.err.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  if (pid > 0) outcome.raw = waitFor(pid);
  return outcome;
}

std::string describe(const Outcome& outcome) {
  if (WIFSIGNALED(outcome.raw))
    return "killed by " + std::string(strsignal(WTERMSIG(outcome.raw))) +
           (WCOREDUMP(outcome.raw) ? " (core dumped)" : "") + "; " + outcome.err;
  return "status " + std::to_string(WEXITSTATUS(outcome.raw)) + "; " + outcome.err;
}

// The temporary files vtbtool left anywhere under `directory`.
std::vector<std::string> leftovers(const fs::path& directory) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    if (entry.path().filename().string().starts_with(".tramo-")) found.push_back(entry.path().string());
  return found;
}

const Bytes oldBytes{'o', 'l', 'd'};

// A directory with a source S.VTB, an existing output out/S.VTB and an
// existing table OLD.CSV, and what a whole conversion and export are.
struct Workspace {
  TempDir dir;
  Bytes converted;
  std::string table;
  explicit Workspace(int cases) {
    FileDescription described = manyCases(cases);
    writeFile(dir / "S.VTB", macBytes(described));
    converted = pcBytes(described);
    fs::create_directories(dir / "stage");
    ToolRun run = vtbtool(dir.path, "export S.VTB");
    table = run.out;
    reset();
  }
  // The existing files back as they were, and no new ones.
  void reset() {
    fs::remove_all(dir / "out");
    fs::remove_all(dir / "new");
    fs::remove(dir / "T.CSV");
    fs::remove(dir / "table.out");
    fs::create_directory(dir / "out");
    writeFile(dir / "out" / "S.VTB", oldBytes);
    writeFile(dir / "OLD.CSV", oldBytes);
  }
};

// The commands that write, each with where its output goes: the file it
// writes, with the bytes a whole run gives it, and the file it replaces
// (kept as it was unless the run succeeded).
struct WritingCommand {
  std::vector<std::string> arguments;
  std::string output;    // relative to the workspace; table.out is standard output
  bool table;            // the output is the export's table, else the conversion
  std::string replaced;  // an existing file the run replaces, or empty
};
const WritingCommand writingCommands[] = {
    {{"convert", "-q", "-o", "new", "S.VTB"}, "new/S.VTB", false, ""},
    {{"convert", "-q", "--force", "-o", "out", "S.VTB"}, "out/S.VTB", false, "out/S.VTB"},
    {{"convert", "-q", "-o", "-", "S.VTB"}, "table.out", false, ""},
    {{"export", "-o", "T.CSV", "S.VTB"}, "T.CSV", true, ""},
    {{"export", "--force", "-o", "OLD.CSV", "S.VTB"}, "OLD.CSV", true, "OLD.CSV"},
    {{"export", "S.VTB"}, "table.out", true, ""},
};

std::string commandLine(const WritingCommand& command) {
  std::string line;
  for (const auto& word : command.arguments) line += word + " ";
  return line;
}

// What a run of `command` may have left: the whole output when it
// succeeded; otherwise nothing new under the output's name (standard output
// aside) and the replaced file as it was; never a temporary file.
void expectWholeOrAbsent(const Workspace& space, const WritingCommand& command, const Outcome& outcome,
                         const std::string& context) {
  const fs::path output = space.dir / command.output;
  const bool succeeded = WIFEXITED(outcome.raw) && WEXITSTATUS(outcome.raw) == 0;
  if (succeeded) {
    if (command.table) {
      EXPECT_EQ(slurp(output), space.table) << context;
    } else {
      EXPECT_EQ(readFile(output), space.converted) << context;
    }
  } else if (!command.replaced.empty()) {
    EXPECT_EQ(readFile(output), oldBytes) << context;
  } else if (command.output != "table.out") {
    EXPECT_FALSE(fs::exists(output)) << context;
  }
  EXPECT_EQ(leftovers(space.dir.path), std::vector<std::string>{}) << context;
}

// A file-size limit: the write fails with EFBIG (SIGXFSZ is ignored), which
// is reported as such, and nothing partial is left under an output's name.
TEST(VtbtoolLimits, AFileSizeLimitIsAFailedWrite) {
  Workspace space(20000);
  const std::string converted = "vtbtool: S.VTB: cannot write the output: File too large\n";
  const std::string expectedErr[] = {
      converted,
      converted,
      converted,
      "vtbtool: T.CSV: File too large\n0 exported, 0 skipped, 1 failed, 0 cases\n",
      "vtbtool: OLD.CSV: File too large\n0 exported, 0 skipped, 1 failed, 0 cases\n",
      // Standard output is found to have failed at the end, after the summary.
      "0 exported, 0 skipped, 1 failed, 0 cases\nvtbtool: standard output: File too large\n",
  };
  std::size_t index = 0;
  for (const auto& command : writingCommands) {
    const std::string context = commandLine(command);
    space.reset();
    Outcome outcome = limitedRun(space.dir.path, "--fsize=65536", command.arguments, space.dir / "table.out",
                                 {"TMPDIR=" + (space.dir / "stage").string()});
    EXPECT_TRUE(WIFEXITED(outcome.raw) && WEXITSTATUS(outcome.raw) == 1) << context << describe(outcome);
    EXPECT_EQ(outcome.err, expectedErr[index++]) << context;
    expectWholeOrAbsent(space, command, outcome, context);
  }
}

// A CPU-time limit stops a run as the other stopping signals do: the
// temporary file removed, the existing output kept, the end by SIGXCPU,
// and no core dump. (The hard limit is above the soft one: at the hard
// limit the kernel sends SIGKILL, which nothing survives.)
TEST(VtbtoolLimits, ACpuTimeLimitStopsTheRun) {
  TempDir dir;
  // Sixteen gigabytes of cases of zeros in a hole: far more than a CPU
  // second translates.
  writeLargeWideFile(dir / "BIG.VTB", 8'000'000);
  fs::create_directory(dir / "out");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"convert", "--force", "-o", "out", "BIG.VTB"},
        std::vector<std::string>{"export", "--force", "-o", "out/BIG.VTB", "BIG.VTB"}}) {
    writeFile(dir / "out" / "BIG.VTB", oldBytes);
    Outcome outcome = limitedRun(dir.path, "--cpu=1:30", arguments);
    EXPECT_TRUE(WIFSIGNALED(outcome.raw) && WTERMSIG(outcome.raw) == SIGXCPU && !WCOREDUMP(outcome.raw))
        << arguments[0] << ": " << describe(outcome);
    EXPECT_EQ(outcome.err, "") << arguments[0];
    EXPECT_EQ(readFile(dir / "out" / "BIG.VTB"), oldBytes) << arguments[0];
    EXPECT_EQ(leftovers(dir.path), std::vector<std::string>{}) << arguments[0];
  }
}

// The address space limited from just enough to start up to well past what
// a run needs, in small steps, so that allocations fail at every stage of
// every command: each run either succeeds whole or says it ran out of
// memory and exits 1, never aborts, never leaves a temporary file.
TEST(VtbtoolLimits, RunningOutOfMemoryIsAMessage) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit";
#endif
  Workspace space(3000);
  auto starts = [&](long limit) {
    Outcome outcome = limitedRun(space.dir.path, "--as=" + std::to_string(limit), {"--version"});
    // 127: the dynamic loader could not map the program.
    return WIFEXITED(outcome.raw) && WEXITSTATUS(outcome.raw) != 127;
  };
  long low = 1 << 20, high = 1 << 28;
  ASSERT_TRUE(starts(high));
  while (high - low > 4096) {
    const long middle = (low + high) / 2;
    (starts(middle) ? high : low) = middle;
  }
  std::vector<WritingCommand> commands(std::begin(writingCommands), std::end(writingCommands));
  commands.push_back({{"info", "S.VTB"}, "", false, ""});
  for (const auto& command : commands) {
    const std::string line = commandLine(command);
    int outOfMemory = 0;
    bool lastSucceeded = false;
    // Up to 16 MiB more: loading a code page's conversion and starting the
    // export's workers take address space of their own.
    for (long limit = high; limit < high + (16l << 20); limit += 128 << 10) {
      const std::string context = line + "at --as=" + std::to_string(limit);
      space.reset();
      Outcome outcome = limitedRun(space.dir.path, "--as=" + std::to_string(limit), command.arguments,
                                   space.dir / "table.out", {"TMPDIR=" + (space.dir / "stage").string()});
      ASSERT_TRUE(WIFEXITED(outcome.raw)) << context << ": " << describe(outcome);
      lastSucceeded = WEXITSTATUS(outcome.raw) == 0;
      if (!lastSucceeded) {
        ASSERT_EQ(WEXITSTATUS(outcome.raw), 1) << context << ": " << describe(outcome);
        EXPECT_TRUE(outcome.err.find("Cannot allocate memory\n") != std::string::npos ||
                    outcome.err.find("(out of memory, ") != std::string::npos)
            << context << ": " << outcome.err;
        ++outOfMemory;
      }
      if (!command.output.empty()) expectWholeOrAbsent(space, command, outcome, context);
    }
    EXPECT_GT(outOfMemory, 0) << line;
    EXPECT_TRUE(lastSucceeded) << line << "still fails with 16 MiB more than it needs to start";
  }
}

// No free file descriptor, at each count from the fewest a run can start
// with up to enough: the host's reason, never a missing file or a DOS code.
TEST(VtbtoolLimits, NoFreeDescriptorIsTheHostsReason) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' own checks (the dynamic type of a virtual call) open a
  // pipe to probe memory, and without a free descriptor report a fault
  // that is not there.
  GTEST_SKIP() << "the sanitizers need free descriptors of their own";
#endif
  Workspace space(3000);
  std::vector<WritingCommand> commands(std::begin(writingCommands), std::end(writingCommands));
  commands.push_back({{"info", "S.VTB"}, "", false, ""});
  commands.push_back({{"info", "--json", "S.VTB"}, "", false, ""});
  for (const auto& command : commands) {
    const std::string line = commandLine(command);
    for (int count = 4; count <= 12; ++count) {
      const std::string context = line + "at --nofile=" + std::to_string(count);
      space.reset();
      Outcome outcome = limitedRun(space.dir.path, "--nofile=" + std::to_string(count), command.arguments,
                                   space.dir / "table.out", {"TMPDIR=" + (space.dir / "stage").string()});
      ASSERT_TRUE(WIFEXITED(outcome.raw)) << context << ": " << describe(outcome);
      const int status = WEXITSTATUS(outcome.raw);
      if (count == 4) {
        EXPECT_EQ(status, 1) << context;
      }
      if (count == 12) {
        EXPECT_EQ(status, 0) << context << ": " << outcome.err;
      }
      if (status != 0) {
        EXPECT_EQ(status, 1) << context;
        EXPECT_NE(outcome.err.find("Too many open files"), std::string::npos) << context << ": " << outcome.err;
        EXPECT_EQ(outcome.err.find("No such file"), std::string::npos) << context << ": " << outcome.err;
        EXPECT_EQ(outcome.err.find("DOS"), std::string::npos) << context << ": " << outcome.err;
      }
      if (!command.output.empty()) expectWholeOrAbsent(space, command, outcome, context);
    }
  }
}

// Another program holding a file with flock(2), as util-linux flock does
// and as tramo holds a destination it writes; released when this goes.
struct HeldLock {
  pid_t pid = -1;
  int release = -1;  // closing it ends the holder
  explicit HeldLock(const fs::path& file) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> words{"flock", "--exclusive", file.string(), "sh", "-c", "echo held; read line"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "flock", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    release = in[1];
    // Held once the command under the lock speaks.
    char said[5] = {};
    std::size_t got = 0;
    while (got < 5) {
      ssize_t n = ::read(out[0], said + got, 5 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(out[0]);
    if (std::string(said, got) != "held\n" && pid > 0) {
      ::kill(pid, SIGKILL);
      waitFor(pid);
      pid = -1;
    }
  }
  ~HeldLock() {
    if (release >= 0) ::close(release);
    if (pid > 0) waitFor(pid);
  }
};

bool lockedByAnother(const fs::path& file) {
  std::string command = "flock --nonblock --exclusive '" + file.string() + "' true";
  return std::system(command.c_str()) != 0;
}

// A lock another program holds on an existing output never stops its
// replacement, and is never reported: the holder keeps the old file it
// has open, the name leads to the whole new one.
TEST(VtbtoolLocks, ALockOnAnExistingOutputDoesNotStopItsReplacement) {
  Workspace space(200);
  struct Case {
    std::vector<std::string> arguments;
    std::string held;
  } cases[] = {
      {{"convert", "-q", "--force", "-o", "out", "S.VTB"}, "out/S.VTB"},
      {{"export", "-q", "--force", "-o", "OLD.CSV", "S.VTB"}, "OLD.CSV"},
  };
  for (const auto& c : cases) {
    space.reset();
    HeldLock held(space.dir / c.held);
    ASSERT_GT(held.pid, 0) << "flock did not take the lock";
    Outcome outcome = limitedRun(space.dir.path, "--core=0", c.arguments);
    EXPECT_TRUE(WIFEXITED(outcome.raw) && WEXITSTATUS(outcome.raw) == 0) << c.held << ": " << describe(outcome);
    EXPECT_EQ(outcome.err, "");
    const Bytes now = readFile(space.dir / c.held);
    EXPECT_EQ(now, c.held == "OLD.CSV" ? Bytes(space.table.begin(), space.table.end()) : space.converted);
    EXPECT_EQ(leftovers(space.dir.path), std::vector<std::string>{});
  }
}

// The kind of lock is flock(2), which on Linux is independent of fcntl's
// record locks: a whole-file open-file-description lock (F_OFD_SETLK) does
// not keep vtbtool out, so a program sharing outputs with it must take
// flock, as tramo does.
TEST(VtbtoolLocks, TheLockIsFlockNotARecordLock) {
  Workspace space(200);
  const int fd = ::open((space.dir / "out" / "S.VTB").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock record {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &record), 0) << std::strerror(errno);
  Outcome outcome = limitedRun(space.dir.path, "--core=0", {"convert", "-q", "--force", "-o", "out", "S.VTB"});
  ::close(fd);
  EXPECT_TRUE(WIFEXITED(outcome.raw) && WEXITSTATUS(outcome.raw) == 0) << describe(outcome);
  EXPECT_EQ(readFile(space.dir / "out" / "S.VTB"), space.converted);
}

// vtbtool holds its temporary file locked while it writes it (a later
// run removes a leftover one only when it takes that lock), and a program
// that locks the file to be replaced meanwhile does not keep it.
TEST(VtbtoolLocks, TheTemporaryFileIsLockedWhileWritten) {
  TempDir dir;
  writeLargeWideFile(dir / "BIG.VTB", 200'000);
  fs::create_directory(dir / "out");
  writeFile(dir / "out" / "BIG.VTB", oldBytes);
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  pid_t pid =
      spawnIn(dir.path, {VTBTOOL_PATH, "convert", "-q", "--force", "-o", "out", "BIG.VTB"}, "/dev/null", pipeFds[1]);
  ::close(pipeFds[1]);
  ASSERT_GT(pid, 0);
  const fs::path temporary = growingTemporary(pid, dir / "out", 1u << 20);
  ASSERT_FALSE(temporary.empty()) << "no temporary file grew";
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  EXPECT_TRUE(lockedByAnother(temporary));
  std::string err;
  {
    HeldLock held(dir / "out" / "BIG.VTB");
    ASSERT_GT(held.pid, 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    char chunk[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      err.append(chunk, static_cast<std::size_t>(got));
    }
    int raw = waitFor(pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  }
  ::close(pipeFds[0]);
  EXPECT_EQ(err, "");
  EXPECT_GT(fs::file_size(dir / "out" / "BIG.VTB"), 200'000u * 2048u);
  EXPECT_EQ(leftovers(dir.path), std::vector<std::string>{});
}

// A working directory deeper than PATH_MAX: vtbtool reaches its files by
// relative names, as open(2) resolves them from the current directory.
TEST(VtbtoolPaths, AWorkingDirectoryBeyondPathMaxIsNoObstacle) {
  TempDir dir;
  writeFile(dir / "S.VTB", macBytes(manyCases(5)));
  ASSERT_EQ(vtbtool(dir.path, "export -o shallow.csv S.VTB").status, 0);
  const std::string part(200, 'd');
  std::string up;
  for (int i = 0; i < 24; ++i) up += "../";
  const std::string script = "cd '" + dir.str() + "' && for i in $(seq 24); do mkdir " + part + " && cd " + part +
                             " || exit 99; done && [ $(pwd | wc -c) -gt " + std::to_string(PATH_MAX) + " ] && cp " +
                             up + "S.VTB . && V='" VTBTOOL_PATH "' && $V info S.VTB >info.txt &&" +
                             " $V convert -q -o out S.VTB && $V export -o t.csv S.VTB &&" +
                             " $V convert -q --to mac --force -o ../" + part + " out/S.VTB &&" +
                             " $V convert -q -o - S.VTB >piped.vtb && cp info.txt t.csv piped.vtb " + up +
                             " && cp out/S.VTB " + up + "converted.vtb && cp S.VTB " + up + "back.vtb";
  // bash, whose cd falls back to the relative name where the whole path is too long.
  std::ofstream(dir / "deep.sh") << script << "\n";
  const int status = std::system(("bash '" + (dir / "deep.sh").string() + "'").c_str());
  // GNU rm removes a tree of any depth; remove_all would meet ENAMETOOLONG.
  std::system(("rm -rf '" + (dir / part).string() + "'").c_str());
  ASSERT_EQ(status, 0);
  EXPECT_EQ(slurp(dir / "info.txt").substr(0, 22), "S.VTB: Macintosh form\n");
  EXPECT_EQ(slurp(dir / "t.csv"), slurp(dir / "shallow.csv"));
  EXPECT_EQ(readFile(dir / "converted.vtb"), pcBytes(manyCases(5)));
  EXPECT_EQ(readFile(dir / "piped.vtb"), pcBytes(manyCases(5)));
  EXPECT_EQ(readFile(dir / "back.vtb"), macBytes(manyCases(5)));
}

}  // namespace
}  // namespace tramo::test
