// What a batch needs: an interrupted one resumed with --skip-existing, the
// summary lines, the one progress line of --jobs on a terminal, and the
// options every command takes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

FileDescription small(int k) {
  FileDescription described;
  described.comments = {"batch " + std::to_string(k), "$"};
  described.names = {"AGE", characterName("TOWN")};
  for (int i = 0; i <= k; ++i) described.cases.push_back({{number(i)}, {"T" + std::to_string(i)}});
  return described;
}

// A.VTB .. D.VTB, of 1 to 4 cases; the outputs of A and B are there
// already (as an interrupted run left them) and B's source is no system
// file any more, so that reading it would fail.
struct Batch {
  TempDir dir;
  Batch() {
    for (int k = 0; k < 4; ++k) writeFile(dir / (std::string(1, char('A' + k)) + ".VTB"), macBytes(small(k)));
    writeFile(dir / "B.VTB", {1, 2, 3});
    fs::create_directory(dir / "out");
    for (const char* name : {"A.VTB", "B.VTB", "A.csv", "B.csv", "A.dta", "B.dta"})
      writeFile(dir / "out" / name, {'o', 'l', 'd'});
  }
};

TEST(VtbtoolBatch, SkipExistingResumesAnInterruptedBatch) {
  struct Case {
    std::string arguments;
    std::string err;
    std::vector<std::string> made;  // the outputs of C and D
  } cases[] = {
      {"convert --skip-existing -o out A.VTB B.VTB C.VTB D.VTB",
       "vtbtool: out/A.VTB: exists; skipped (--skip-existing)\nvtbtool: out/B.VTB: exists; skipped "
       "(--skip-existing)\n2 converted, 2 skipped, 0 failed, 7 cases\n",
       {"C.VTB", "D.VTB"}},
      {"convert --skip-existing --jobs 3 -o out A.VTB B.VTB C.VTB D.VTB",
       "vtbtool: out/A.VTB: exists; skipped (--skip-existing)\nvtbtool: out/B.VTB: exists; skipped "
       "(--skip-existing)\n2 converted, 2 skipped, 0 failed, 7 cases\n",
       {"C.VTB", "D.VTB"}},
      {"export --skip-existing -o out A.VTB B.VTB C.VTB D.VTB",
       "vtbtool: out/A.csv: exists; skipped (--skip-existing)\nvtbtool: out/B.csv: exists; skipped "
       "(--skip-existing)\n2 exported, 2 skipped, 0 failed, 7 cases\n",
       {"C.csv", "D.csv"}},
      {"export -q --skip-existing --jobs 2 -o out A.VTB B.VTB C.VTB D.VTB", "", {"C.csv", "D.csv"}},
      {"export --format dta --skip-existing -o out/ A.VTB B.VTB C.VTB D.VTB",
       "vtbtool: out/A.dta: exists; skipped (--skip-existing)\nvtbtool: out/B.dta: exists; skipped "
       "(--skip-existing)\n2 exported, 2 skipped, 0 failed, 7 cases\n",
       {"C.dta", "D.dta"}},
      {"export --skip-existing -o out/A.csv C.VTB",
       "vtbtool: out/A.csv: exists; skipped (--skip-existing)\n0 exported, 1 skipped, 0 failed, 0 cases\n",
       {}},
  };
  for (const auto& c : cases) {
    Batch batch;
    ToolRun run = vtbtool(batch.dir.path, c.arguments);
    EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.err;
    EXPECT_EQ(run.err, c.err) << c.arguments;
    // What was there is left alone; what was missing is made, whole.
    for (const char* name : {"A.VTB", "B.VTB", "A.csv", "B.csv", "A.dta", "B.dta"})
      EXPECT_EQ(readFile(batch.dir / "out" / name), (Bytes{'o', 'l', 'd'})) << c.arguments << ": " << name;
    for (const auto& name : c.made) EXPECT_TRUE(fs::is_regular_file(batch.dir / "out" / name)) << c.arguments;
    if (!c.made.empty() && c.made[0] == "C.VTB") {
      EXPECT_EQ(readFile(batch.dir / "out" / "C.VTB"), pcBytes(small(2)));
    }
    // Run again, the batch is done: nothing is read, nothing fails.
    ToolRun again = vtbtool(batch.dir.path, c.arguments);
    EXPECT_EQ(again.status, 0) << c.arguments << "\n" << again.err;
  }
}

TEST(VtbtoolBatch, SkipExistingKeepsItsRefusals) {
  Batch batch;
  fs::create_symlink("elsewhere", batch.dir / "out" / "C.VTB");
  struct Case {
    std::string arguments;
    int status;
    std::string err;
  } cases[] = {
      // Counted as done only when the output is another file, a regular one.
      {"convert --skip-existing C.VTB", 1,
       "vtbtool: C.VTB: the output would be the source itself; give -o DIR to write it into another "
       "directory\n0 converted, 0 skipped, 1 failed, 0 cases\n"},
      {"convert --skip-existing -o out C.VTB", 1,
       "vtbtool: C.VTB: out/C.VTB is a symbolic link; not replaced\n0 converted, 0 skipped, 1 failed, 0 cases\n"},
      {"convert --skip-existing --force -o out C.VTB", 2,
       "vtbtool: convert: --skip-existing keeps existing outputs and --force replaces them; give one of them\n"},
      {"export -f --skip-existing -o out C.VTB", 2,
       "vtbtool: export: --skip-existing keeps existing outputs and --force replaces them; give one of them\n"},
      {"info --skip-existing C.VTB", 2, "vtbtool: info: unknown option --skip-existing\n"},
  };
  for (const auto& c : cases) {
    ToolRun run = vtbtool(batch.dir.path, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.arguments;
  }
  EXPECT_TRUE(fs::is_symlink(batch.dir / "out" / "C.VTB"));
  EXPECT_EQ(readFile(batch.dir / "C.VTB"), macBytes(small(2)));
}

// -q, -h and --jobs N, which every command takes.
TEST(VtbtoolBatch, EveryCommandTakesQuietHelpAndJobs) {
  Batch batch;
  for (const std::string command : {"info", "convert", "export"}) {
    for (const char* help : {"-h", "--help"}) {
      ToolRun run = vtbtool(batch.dir.path, command + " " + help);
      EXPECT_EQ(run.status, 0) << command << " " << help;
      EXPECT_TRUE(run.out.starts_with("usage: vtbtool " + command + " ")) << command << " " << help;
    }
    const std::string output = command == "info" ? "" : " -o made/";
    for (const char* quiet : {"-q", "--quiet"}) {
      fs::remove_all(batch.dir / "made");
      ToolRun run = vtbtool(batch.dir.path, command + " " + quiet + " --jobs 2" + output + " C.VTB D.VTB");
      EXPECT_EQ(run.status, 0) << command << " " << quiet << ": " << run.err;
      EXPECT_EQ(run.err, "") << command << " " << quiet;
    }
    fs::remove_all(batch.dir / "made");
    ToolRun jobs = vtbtool(batch.dir.path, command + " --jobs=0 -q" + output + " C.VTB");
    EXPECT_EQ(jobs.status, 0) << command << ": " << jobs.err;
  }
}

// Runs vtbtool on a pseudo-terminal of its own (standard output and error
// both) and gives everything it wrote there.
std::string onTerminal(const fs::path& directory, const std::vector<std::string>& arguments, int& status) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(VTBTOOL_PATH)};
    for (const auto& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(VTBTOOL_PATH, argv.data());
    ::_exit(127);
  }
  std::string said;
  if (pid < 0) return said;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(master, chunk, sizeof chunk);
    if (got > 0) {
      said.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EIO once the child and its terminal are gone
  }
  ::close(master);
  status = waitFor(pid);
  return said;
}

TEST(VtbtoolBatch, JobsShowOneProgressLineOnATerminalOnly) {
  Batch batch;
  for (int k = 0; k < 6; ++k) writeFile(batch.dir / ("M" + std::to_string(k) + ".VTB"), macBytes(small(k)));
  const std::vector<std::string> files = {"M0.VTB", "M1.VTB", "M2.VTB", "M3.VTB", "M4.VTB", "M5.VTB"};
  for (const std::string command : {"convert", "export"}) {
    std::vector<std::string> arguments = {command, "--jobs", "3", "-o", command + "ed/"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    int status = -1;
    const std::string said = onTerminal(batch.dir.path, arguments, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    // The last state of the line, then the line taken away before the summary.
    EXPECT_NE(said.find("\r6 of 6 files, "), std::string::npos) << said;
    EXPECT_NE(said.find(" MB/s"), std::string::npos) << said;
    const std::string summary = command == "convert" ? "6 converted, 0 skipped, 0 failed, 21 cases"
                                                     : "6 exported, 0 skipped, 0 failed, 21 cases";
    const std::size_t at = said.find(summary);
    ASSERT_NE(at, std::string::npos) << said;
    ASSERT_GE(at, 62u);
    EXPECT_EQ(said.substr(at - 62, 62), "\r" + std::string(60, ' ') + "\r") << said;
    // -q, or standard error no terminal: no line.
    arguments.push_back("-q");
    fs::remove_all(batch.dir / (command + "ed"));
    EXPECT_EQ(onTerminal(batch.dir.path, arguments, status), "");
    fs::remove_all(batch.dir / (command + "ed"));
    std::string plain;
    for (const auto& file : files) plain += " " + file;
    ToolRun run = vtbtool(batch.dir.path, command + " --jobs 3 -o " + command + "ed/" + plain);
    EXPECT_EQ(run.err, summary + "\n");
  }
}

}  // namespace
}  // namespace tramo::test
