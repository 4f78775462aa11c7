// Sessions against faults the host itself makes: a disk that fills, a
// device that takes nothing, a limit on the size of files. Whatever the
// host refuses, the session ends on the fatal screen, its sources are
// untouched and a destination holds its header and whole cases only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "session/session_fixture.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

struct RealFaultTest : TransferTest {
  // How many whole cases of `content` a destination holds after its
  // header, trailer excluded; nothing when it holds anything else.
  std::optional<std::size_t> wholeCasesIn(const Bytes& held, const FileDescription& content) {
    const std::size_t header = headerBytes(target(), asWritten(content)).size();
    const std::size_t record = caseBytes(target(), content, content.cases[0]).size();
    if (held.size() < header) return std::nullopt;
    const std::size_t cases = std::min((held.size() - header) / record, content.cases.size());
    if (held != translatedFirst(content, cases, false)) return std::nullopt;
    return cases;
  }
  // The screen ended on, as one text for failure messages.
  std::string lastScreen() {
    std::string text;
    for (const auto& row : shoot(console).rows) text += row + "\n";
    return text;
  }
};

INSTANTIATE_TEST_SUITE_P(RealFaults, RealFaultTest, bothDirections(), directionName);

// Cases of sixteen doubles (128 data bytes) enough to fill the file buffer
// and more: the buffer goes to the disk while cases remain.
const int casesBeyondTheBuffer = static_cast<int>(dosBufferSize / 128) + 1000;

// A file system mounted for one test, gone with it.
struct Mount {
  std::string target;
  bool mounted = false;
  Mount(const fs::path& at, const char* source, const char* type, unsigned long flags, const char* options)
      : target(at.string()) {
    mounted = ::mount(source, target.c_str(), type, flags, options) == 0;
  }
  Mount(const Mount&) = delete;
  ~Mount() {
    if (mounted) ::umount2(target.c_str(), MNT_DETACH);
  }
};

// A disk that fills up: the destination directory is a file system of 64
// KiB. The source is larger than it, once within what the file buffer
// holds (the disk refuses the bytes when the file is finished) and once
// beyond it (the disk refuses them amid the cases).
TEST_P(RealFaultTest, FullDiskEndsWithCode101AndWholeCases) {
  constexpr std::int64_t diskBytes = 64 * 1024;
  for (int caseCount : {1500, casesBeyondTheBuffer}) {
    SCOPED_TRACE(std::to_string(caseCount) + " cases");
    startAfresh();
    fs::create_directory(dir / "XFERFILE");
    Mount disk(dir / "XFERFILE", "tmpfs", "tmpfs", 0, "size=64k");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    FileDescription content = sixteenDoubles(caseCount);
    putSource("BIG.VTB", content);
    const Bytes sourceBytes = contents("BIG.VTB");
    answerDialogue('N', "");  // the default, \XFERFILE

    EXPECT_EQ(runSession(), 1);

    EXPECT_EQ(shoot(console).row(8), "    Error code: 101") << lastScreen();
    EXPECT_EQ(contents("BIG.VTB"), sourceBytes);
    const Bytes held = contents("XFERFILE/BIG.VTB");
    auto cases = wholeCasesIn(held, content);
    ASSERT_TRUE(cases.has_value()) << held.size() << " bytes are no header and whole cases";
    // As many cases as the disk could take: not one more would have fitted.
    const auto record = static_cast<std::int64_t>(caseBytes(target(), content, content.cases[0]).size());
    EXPECT_GT(static_cast<std::int64_t>(held.size()) + record, diskBytes);
    EXPECT_LE(static_cast<std::int64_t>(held.size()), diskBytes);
  }
}

// The program ended by a signal (noticed at a key check) while the cases
// it has translated are still in the file buffer and the disk cannot take
// them all: the user did not ask to keep any of it, so the old destination
// stays exactly as it was and no temporary file is left.
TEST_P(RealFaultTest, EndingWhileTheDiskFillsLeavesTheOldDestination) {
  startAfresh();
  fs::create_directory(dir / "XFERFILE");
  Mount disk(dir / "XFERFILE", "tmpfs", "tmpfs", 0, "size=64k");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  FileDescription content = sixteenDoubles(1500);
  putSource("BIG.VTB", content);
  put("XFERFILE/BIG.VTB", {1, 2, 3});
  answerDialogue('N', "");
  struct EndingKeys : RecordingKeys {
    long pollsLeft = 1200;  // the signal is seen after case 1200
    void pollKeys(Console& console) override {
      if (--pollsLeft == 0) throw ProgramEnd{143};
      RecordingKeys::pollKeys(console);
      console.quietPolls = 0;  // look at every key check
    }
  } ending;
  ending.script = input.script;
  console.backend = &ending;

  EXPECT_EQ(runSession(), 143);

  EXPECT_EQ(contents("XFERFILE/BIG.VTB"), (Bytes{1, 2, 3}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir / "XFERFILE")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"BIG.VTB"});
}

// A destination that leads to a device (here the full device) is never
// opened for writing: through a symbolic link or a bind mount, the file is
// skipped with a notice, the device stays the device and the other file is
// translated.
TEST_P(RealFaultTest, DestinationOnADeviceIsSkippedAndNeverWritten) {
  struct Case {
    std::string label;
    bool mounts;
  };
  const std::vector<Case> cases = {{"a symbolic link", false}, {"a bind mount over a file", true}};
  FileDescription a = sampleFile(2, 3), b = sampleFile(1, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    putSource("A.VTB", a);
    putSource("B.VTB", b);
    makeHostDirectory("OUT");
    const fs::path leading = dir / "OUT/B.VTB";
    std::optional<Mount> device;
    if (c.mounts) {
      writeFile(leading, {7, 7, 7});
      device.emplace(leading, "/dev/full", nullptr, MS_BIND, nullptr);
      if (!device->mounted) {
        std::cout << "[ skipped  ] " << c.label << ": cannot bind-mount here (" << std::strerror(errno) << ")\n";
        continue;
      }
    } else {
      fs::create_symlink("/dev/full", leading);
    }
    answerDialogue('N', "\\OUT");
    add(asked(' '));  // the summary's key

    EXPECT_EQ(runSession(), std::nullopt);

    EXPECT_TRUE(input.exhausted());
    EXPECT_NE(lastScreen().find(c.mounts ? "Skipped B.VTB: the destination is not an ordinary file."
                                         : "Skipped B.VTB: the destination is a symbolic link."),
              std::string::npos)
        << lastScreen();
    EXPECT_EQ(contents("OUT/A.VTB"), translated(a));
    EXPECT_EQ(contents("A.VTB"), formBytes(source(), a));
    EXPECT_EQ(contents("B.VTB"), formBytes(source(), b));
    // The device is still the device: nothing was written in its place.
    struct stat info {};
    ASSERT_EQ(::stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_FALSE(fs::is_regular_file(leading));
  }
}

// A limit on the size of files, as a quota would set it, in a child process
// so that the limit stays there. The write that crosses it fails (SIGXFSZ
// ignored, so the host reports EFBIG) inside the header or inside a case.
TEST_P(RealFaultTest, FileSizeLimitInAChildEndsItWithStatus1AndWholeCases) {
  struct Case {
    std::string label;
    int cases;
    std::int64_t roomAfterHeader;  // bytes the host takes after the header; negative: inside it
    bool withCode;                 // the fatal screen with its code (cases) or without (header)
  };
  const std::vector<Case> cases = {
      {"inside the header", 3, -5, false},
      // All in the file buffer: the host refuses the bytes when the file is finished.
      {"inside a case, when the file is finished", 10, 2 * 130 + 60, true},
      // Beyond the buffer: the host refuses them amid the cases.
      {"inside a case, amid the cases", casesBeyondTheBuffer, 100'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    FileDescription content = sixteenDoubles(c.cases);
    putSource("A.VTB", content);
    const Bytes sourceBytes = contents("A.VTB");
    const auto header = static_cast<std::int64_t>(headerBytes(target(), asWritten(content)).size());
    const auto record = static_cast<std::int64_t>(caseBytes(target(), content, content.cases[0]).size());
    answerDialogue('N', "\\OUT");

    int screenPipe[2];
    ASSERT_EQ(::pipe(screenPipe), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(screenPipe[0]);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(header + c.roomAfterHeader);
      ::signal(SIGXFSZ, SIG_IGN);
      ::setrlimit(RLIMIT_FSIZE, &limit);
      int status = 0;
      try {
        status = runSession().value_or(0);
      } catch (...) {
        status = 3;  // whatever it was, the child must not go on with the tests
      }
      // A pipe is no file: the limit does not reach it.
      std::string screen;
      for (const auto& row : shoot(console).rows) screen += row + "\n";
      (void)!::write(screenPipe[1], screen.data(), screen.size());
      ::_exit(status);
    }
    ::close(screenPipe[1]);
    std::string screen;
    char chunk[512];
    for (ssize_t n; (n = ::read(screenPipe[0], chunk, sizeof chunk)) > 0;)
      screen.append(chunk, static_cast<std::size_t>(n));
    ::close(screenPipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    ASSERT_TRUE(WIFEXITED(status)) << "the child did not exit";
    EXPECT_EQ(WEXITSTATUS(status), 1) << screen;
    EXPECT_NE(screen.find("An error has occured."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Error code: 101") != std::string::npos, c.withCode) << screen;
    EXPECT_EQ(contents("A.VTB"), sourceBytes);
    if (c.roomAfterHeader < 0) {
      // Part of a header is no system file: nothing is left of it.
      EXPECT_FALSE(exists("OUT/A.VTB"));
    } else {
      EXPECT_EQ(contents("OUT/A.VTB"),
                translatedFirst(content, static_cast<std::size_t>(c.roomAfterHeader / record), false));
    }
  }
}

}  // namespace
}  // namespace tramo::test
