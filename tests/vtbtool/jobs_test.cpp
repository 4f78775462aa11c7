// --jobs N: several inputs at once, with what one job prints and writes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "platform/host/cores.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

extern char** environ;

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

// Every file under `root`, by its path below it, with its bytes.
std::map<std::string, Bytes> treeOf(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
  return files;
}

FileDescription numbered(int k) {
  FileDescription described;
  described.comments = {"file " + std::to_string(k), "$"};
  described.names = {"AGE", characterName("TOWN"), "INCOME"};
  for (int i = 0; i < k % 40; ++i)
    described.cases.push_back({{number(k + i), i % 5 ? number(i * 0.25) : missingValue()}, {"T" + std::to_string(i)}});
  return described;
}

// 300 inputs: Macintosh files to convert, PC files that --to pc skips,
// files that are no system file, a file that ends inside a case, names that
// are missing, two inputs of one output name, and an output that exists.
struct Archive {
  TempDir dir;
  std::string inputs;
  Archive() {
    fs::create_directories(dir / "in" / "b");
    for (int k = 0; k < 300; ++k) {
      const std::string name = "in/F" + std::to_string(k) + ".VTB";
      if (k % 10 == 3) {
        writeFile(dir / name, pcBytes(numbered(k)));
      } else if (k % 10 == 7) {
        writeFile(dir / name, Bytes(50 + k, 0x41));
      } else if (k % 50 == 11) {
        Bytes cut = macBytes(numbered(k));
        cut.resize(cut.size() - 3);
        writeFile(dir / name, cut);
      } else if (k % 60 == 9) {
        // missing
      } else {
        writeFile(dir / name, macBytes(numbered(k)));
      }
      inputs += " " + name;
    }
    writeFile(dir / "in" / "b" / "F1.VTB", macBytes(numbered(9)));
    inputs += " in/b/F1.VTB";
  }
  // A fresh output directory holding one file that may not be replaced.
  void freshOutput() {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    writeFile(dir / "out" / "F2.VTB", {'o', 'l', 'd'});
    writeFile(dir / "out" / "F2.csv", {'o', 'l', 'd'});
  }
};

TEST(VtbtoolJobs, ManyJobsPrintAndWriteWhatOneJobDoes) {
  Archive archive;
  const std::string commands[] = {
      "convert --to pc -o out",
      "export -o out --codebook out/book.json",
      "info --json",
  };
  for (const auto& command : commands) {
    archive.freshOutput();
    ToolRun one = vtbtool(archive.dir.path, command + " --jobs 1" + archive.inputs);
    auto written = treeOf(archive.dir / "out");
    // --jobs 0 is one job per core.
    const std::vector<std::string> counts =
        command == commands[0] ? std::vector<std::string>{"4", "0"} : std::vector<std::string>{"4"};
    for (const auto& jobs : counts) {
      archive.freshOutput();
      ToolRun many = vtbtool(archive.dir.path, command + " --jobs " + jobs + archive.inputs);
      EXPECT_EQ(many.status, one.status) << command << " --jobs " << jobs;
      EXPECT_EQ(many.err, one.err) << command << " --jobs " << jobs;
      EXPECT_EQ(many.out, one.out) << command << " --jobs " << jobs;
      EXPECT_TRUE(treeOf(archive.dir / "out") == written) << command << " --jobs " << jobs;
    }
    EXPECT_EQ(one.status, 1) << command;
    EXPECT_NE(one.err.find("in/F7.VTB"), std::string::npos) << command;
    if (command != commands[0]) continue;
    // What the conversions met, so that the comparison means something.
    EXPECT_NE(one.err.find("vtbtool: in/F3.VTB: already in PC form; skipped\n"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("vtbtool: in/b/F1.VTB: a file of that name was already written by this run\n"),
              std::string::npos);
    EXPECT_NE(one.err.find("vtbtool: in/F2.VTB: out/F2.VTB exists"), std::string::npos);
    EXPECT_NE(one.err.find("in/F9.VTB"), std::string::npos);
    EXPECT_NE(one.err.find("in/F11.VTB: ends inside a case"), std::string::npos);
    EXPECT_NE(one.err.find(" converted, "), std::string::npos);
    EXPECT_EQ(readFile(archive.dir / "out" / "F2.VTB"), (Bytes{'o', 'l', 'd'}));
  }
}

TEST(VtbtoolJobs, TheJobCountIsANumber) {
  TempDir dir;
  writeFile(dir / "A.VTB", macBytes(numbered(5)));
  for (const char* wrong : {"-1", "x", "1025", ""}) {
    ToolRun run = vtbtool(dir.path, std::string("info --jobs '") + wrong + "' A.VTB");
    EXPECT_EQ(run.status, 2) << wrong;
    EXPECT_NE(run.err.find("--jobs takes a number from 0"), std::string::npos) << run.err;
  }
}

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

// The process is stopped (state T).
bool isStopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

// The files `pid` holds open in `directory` that have grown past 1 MiB
// (and are still below `below` bytes): its outputs under way, named or not
// (an unnamed temporary file shows in /proc as "DIR/#INODE (deleted)").
int growingOutputs(pid_t pid, const fs::path& directory, off_t below = std::numeric_limits<off_t>::max()) {
  std::set<ino_t> growing;  // a file may be open more than once
  const std::string prefix = fs::weakly_canonical(directory).string() + "/";
  std::error_code gone;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(entry.path(), unreadable).string();
    if (unreadable || !target.starts_with(prefix)) continue;
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > (1 << 20) &&
        info.st_size < below)
      growing.insert(info.st_ino);
  }
  return static_cast<int>(growing.size());
}

// A signal while four jobs translate large files: the run ends by the
// signal, no temporary file is left, and what was published is whole.
TEST(VtbtoolJobs, ASignalStopsEveryJob) {
  TempDir dir;
  std::vector<std::string> arguments = {"convert", "--jobs", "4", "-o", "out"};
  for (int k = 0; k < 6; ++k) {
    writeFile(dir / ("S" + std::to_string(k) + ".VTB"), macBytes(numbered(k + 20)));
    arguments.push_back("S" + std::to_string(k) + ".VTB");
  }
  for (int k = 0; k < 4; ++k) {
    writeLargeWideFile(dir / ("BIG" + std::to_string(k) + ".VTB"), 2'000'000);
    arguments.push_back("BIG" + std::to_string(k) + ".VTB");
  }
  fs::create_directory(dir / "small");
  ToolRun reference = vtbtool(dir.path, "convert -q -o small S0.VTB S1.VTB S2.VTB S3.VTB S4.VTB S5.VTB");
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (int signal : {SIGINT, SIGTERM}) {
    fs::remove_all(dir / "out");
    pid_t pid = startVtbtool(dir.path, arguments, dir / "err");
    ASSERT_GT(pid, 0);
    // Wait until four temporary files are there and growing: four jobs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int growing = 0;
    while (growing < 4 && std::chrono::steady_clock::now() < deadline) {
      growing = growingOutputs(pid, dir / "out");
      std::this_thread::yield();
    }
    ASSERT_EQ(growing, 4) << "four jobs did not run at once";
    ASSERT_EQ(::kill(pid, signal), 0);
    int raw = waitFor(pid);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << signal << ": " << raw << slurp(dir / "err");
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      const std::string name = entry.path().filename().string();
      ASSERT_TRUE(name.starts_with("S")) << name << " was left behind";
      EXPECT_EQ(readFile(entry.path()), readFile(dir / "small" / name)) << name;
    }
    EXPECT_EQ(slurp(dir / "err"), "") << signal;
  }
}

// The threads of a process, as the kernel counts them.
int threadsOf(pid_t pid) {
  std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\nThreads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

// Three jobs of export, each asking for 64 formatting threads, share the
// machine's cores; a signal then stops all three with no table published.
TEST(VtbtoolJobs, ExportJobsShareTheCores) {
  TempDir dir;
  std::vector<std::string> arguments = {"export", "--jobs", "3", "--threads", "64", "-o", "out"};
  for (int k = 0; k < 3; ++k) {
    writeLargeWideFile(dir / ("BIG" + std::to_string(k) + ".VTB"), 1'000'000);
    arguments.push_back("BIG" + std::to_string(k) + ".VTB");
  }
  fs::create_directory(dir / "out");  // -o names an existing directory
  pid_t pid = startVtbtool(dir.path, arguments, dir / "err");
  ASSERT_GT(pid, 0);
  // Jobs are at most as many as the cores the run may use (taskset).
  const int cores = usableCores();
  const int jobs = std::min(3, cores);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int growing = 0;
  while (growing < jobs && std::chrono::steady_clock::now() < deadline) {
    growing = growingOutputs(pid, dir / "out");
    std::this_thread::yield();
  }
  ASSERT_EQ(growing, jobs) << jobs << " jobs did not run at once";
  // The main thread, the jobs, their formatting threads, which are as many
  // as the cores in all, and a writer for each job.
  const int share = std::max(1, cores / jobs);
  const int threads = threadsOf(pid);
  EXPECT_GE(threads, 1 + jobs);
  EXPECT_LE(threads, 1 + jobs + jobs * (share + 1)) << cores << " cores";
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int raw = waitFor(pid);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << raw << slurp(dir / "err");
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_EQ(slurp(dir / "err"), "");
}

// The threads that format and write the tables are made once for a run and
// serve all its files: one job of 60 files on 3 threads starts 3 formatting
// threads and a writer, two jobs a set each beside the jobs' own.
TEST(VtbtoolJobs, TheThreadsAreMadeOncePerRun) {
  TempDir dir;
  std::string inputs;
  for (int k = 0; k < 60; ++k) {
    writeFile(dir / ("F" + std::to_string(k) + ".VTB"), macBytes(numbered(k + 1)));
    inputs += " F" + std::to_string(k) + ".VTB";
  }
  const int cores = usableCores();
  for (int jobs : {1, 2}) {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    // strace -f: each thread start is one clone or clone3 call (the leak
    // checker of a sanitizer build cannot work under ptrace).
    const std::string line =
        "cd '" + dir.str() +
        "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=clone,clone3 -o trace '" VTBTOOL_PATH
        "' export --jobs " +
        std::to_string(jobs) + " --threads 3 -o out/" + inputs;
    ASSERT_EQ(std::system(line.c_str()), 0);
    std::ifstream trace(dir / "trace");
    int starts = 0;
    for (std::string text; std::getline(trace, text);)
      if (text.find("clone(") != std::string::npos || text.find("clone3(") != std::string::npos) ++starts;
    const int share = std::min(3, std::max(1, cores / jobs));
    EXPECT_EQ(starts, jobs == 1 ? 4 : 2 + 2 * (share + 1)) << jobs << " jobs";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 60);
  }
}

// One sync per need: each output of convert and export is synced once and
// its directory once, named with one call, and the umask read once for the
// run, not per output.
TEST(VtbtoolJobs, EachOutputIsSyncedAndNamedOnce) {
  TempDir dir;
  std::string inputs;
  for (int k = 0; k < 20; ++k) {
    writeFile(dir / ("F" + std::to_string(k) + ".VTB"), macBytes(numbered(k + 1)));
    inputs += " F" + std::to_string(k) + ".VTB";
  }
  for (const std::string command : {"convert -q -o out/", "export -q -o out/"}) {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    const std::string line = "cd '" + dir.str() +
                             "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=fsync,fdatasync,openat,linkat,"
                             "rename,renameat,renameat2 -o trace '" VTBTOOL_PATH "' " +
                             command + inputs;
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
    std::ifstream trace(dir / "trace");
    int syncs = 0, names = 0, status = 0;
    for (std::string text; std::getline(trace, text);) {
      if (text.find("fsync(") != std::string::npos || text.find("fdatasync(") != std::string::npos) ++syncs;
      if (text.find("linkat(") != std::string::npos || text.find("rename") != std::string::npos) ++names;
      if (text.find("/proc/self/status") != std::string::npos) ++status;
    }
    EXPECT_LE(syncs, 2 * 20 + 1) << command;  // each output and its directory (and the directory's parent once)
    EXPECT_EQ(names, 20) << command;
    EXPECT_LE(status, 1) << command;
  }
}

// The output directory removed, or another put in its place, while jobs
// translate large files: the run stops with one message naming it (exit 1),
// begins no other input, publishes nothing more, and leaves the directory
// it did not make. The jobs are held (SIGSTOP) while the directory goes.
TEST(VtbtoolJobs, AnOutputDirectoryLostMidRunStopsTheRun) {
  TempDir dir;
  writeFile(dir / "A.VTB", macBytes(numbered(5)));
  writeLargeWideFile(dir / "B.VTB", 1'000'000);
  writeLargeWideFile(dir / "C.VTB", 1'000'000);
  writeFile(dir / "D.VTB", macBytes(numbered(6)));
  for (const char* jobs : {"1", "2"}) {
    for (bool replaced : {false, true}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs + (replaced ? ", replaced" : ", removed"));
      fs::remove_all(dir / "out");
      fs::remove_all(dir / "out.old");
      // The run makes out/. It is held while the jobs write B and C, each
      // short of its 2 GB of cases: no job is past its last write, and so
      // past its last look at the directory. A run that a loaded machine
      // let finish one of them before it stopped is run again.
      const int wanted = jobs[0] == '1' ? 1 : 2;
      pid_t pid = -1;
      for (int attempt = 0; attempt < 5 && pid < 0; ++attempt) {
        fs::remove_all(dir / "out");
        pid = startVtbtool(dir.path, {"convert", "--jobs", jobs, "-o", "out/", "A.VTB", "B.VTB", "C.VTB", "D.VTB"},
                           dir / "err");
        ASSERT_GT(pid, 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int growing = 0;
        while (growing < wanted && std::chrono::steady_clock::now() < deadline) {
          growing = growingOutputs(pid, dir / "out");
          std::this_thread::yield();
        }
        ASSERT_EQ(growing, wanted);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        while (!isStopped(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(isStopped(pid)) << "the run did not stop";
        if (growingOutputs(pid, dir / "out", 2'048'000'000) == wanted) break;
        ::kill(pid, SIGKILL);
        (void)waitFor(pid);
        pid = -1;
      }
      ASSERT_GT(pid, 0) << "the jobs finished a large file before they were held, five times";
      ASSERT_TRUE(fs::exists(dir / "out" / "A.VTB"));
      if (replaced) {
        fs::rename(dir / "out", dir / "out.old");
        fs::create_directory(dir / "out");
      } else {
        fs::remove_all(dir / "out");
      }
      ASSERT_EQ(::kill(pid, SIGCONT), 0);
      int raw = waitFor(pid);
      ASSERT_TRUE(WIFEXITED(raw)) << raw;
      EXPECT_EQ(WEXITSTATUS(raw), 1);
      EXPECT_EQ(slurp(dir / "err"),
                "vtbtool: out/: the output directory was removed or replaced during the run; the run stops\n");
      if (replaced) {
        // What was published stays; the new directory is not the run's.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "out.old")) names.insert(entry.path().filename());
        EXPECT_EQ(names, std::set<std::string>{"A.VTB"});
        EXPECT_TRUE(fs::is_directory(dir / "out"));
        EXPECT_TRUE(fs::is_empty(dir / "out"));
      } else {
        EXPECT_FALSE(fs::exists(dir / "out"));
      }
    }
  }
}

// What an input printed must not stay once it is printed, however many
// inputs a run has. Over the same 20,000 names, `info --jobs 8` of tiny
// files (records of a dozen lines) and of wide ones (200 variables, some
// 12 KB a record, 240 MB in all) peaks within a few MiB: only the inputs
// within the run's window (128 of them) wait to be printed, in buffers
// that each thread's allocator keeps (9 MiB more was seen under load).
// `convert --to mac` (a notice each, no output written, so that the disk's
// syncs do not set the pace) over 20,000 inputs peaks above 2,000 by what
// the names take: the command line and the run's lists of them, some 400
// bytes a name (6.5 to 8.3 MiB measured for the 18,000 more). Keeping what
// was printed costs some 200 MiB in the first and 150 MiB in the second.
TEST(VtbtoolJobs, MemoryDoesNotGrowWithTheInputs) {
  TempDir dir;
  fs::create_directory(dir / "tiny");
  fs::create_directory(dir / "wide");
  const Bytes tiny = macBytes(numbered(1));
  FileDescription described;
  described.comments = {"$"};
  for (int v = 0; v < 200; ++v) described.names.push_back("VARIABLE" + std::to_string(v));
  const Bytes wide = macBytes(described);
  std::vector<std::string> names;
  for (int k = 0; k < 20'000; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.vtb", k);
    writeFile(dir / "tiny" / name, tiny);
    writeFile(dir / "wide" / name, wide);
    names.push_back(name);
  }
  auto peakOver = [&](const fs::path& in, std::vector<std::string> arguments, std::size_t count) {
    arguments.insert(arguments.end(), names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count));
    pid_t pid = startVtbtool(in, arguments, dir / "err");
    EXPECT_GT(pid, 0);
    int raw = 0;
    struct rusage usage {};
    while (::wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    return static_cast<long>(usage.ru_maxrss);  // the child's VmHWM, in KiB
  };
  const std::vector<std::string> info = {"info", "--jobs", "8"};
  const long small = peakOver(dir / "tiny", info, names.size());
  const long large = peakOver(dir / "wide", info, names.size());
  EXPECT_LT(large - small, 32 * 1024) << small << " KiB with records of a dozen lines, " << large
                                      << " KiB with records of 200 lines";

  const std::vector<std::string> convert = {"convert", "--to", "mac", "--jobs", "8"};
  const long few = peakOver(dir / "tiny", convert, 2'000);
  const std::string err = slurp(dir / "err");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2'000 + 1);  // a notice each, and the summary
  const long many = peakOver(dir / "tiny", convert, names.size());
  EXPECT_LT(many - few, 16 * 1024) << few << " KiB over 2,000 inputs, " << many << " KiB over 20,000";
}

}  // namespace
}  // namespace tramo::test
