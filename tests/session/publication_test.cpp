// What the destination's name leads to while a file is translated and
// after: the old file (or nothing) until the new one is done, then the whole
// new file; the header and the whole cases so far after a stop with T or S;
// the old file again on every end the user did not ask for. And what keeps
// a file from being written: another user's directory, a source that
// changes while it is read, a file or a FIFO that comes to the name.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/host/signals.h"
#include "session/session_fixture.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

struct PublicationTest : TransferTest {
  std::string noticeAt(const ScreenShot& shot, int index) { return at(shot, 4, 6 + index, 72); }
  // Every name in OUT, hidden ones included.
  std::vector<std::string> namesInOut() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "OUT")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::string padded(std::string text) {
  text.resize(72, ' ');
  return text;
}

// A key after k cases of A.VTB, which replaces an old file: while the stop
// question waits, the name still leads to the old file; then the answer
// decides what the name gets. An end the user did not ask for (a signal
// seen at the question) leaves the old file and nothing beside it.
TEST_P(PublicationTest, TheNameLeadsToTheOldFileUntilTheNewOneIsDone) {
  struct Case {
    std::string label;
    std::vector<ScriptKey> answer;     // after the stop question is shown
    std::optional<std::size_t> cases;  // what the name then holds; none: the old file
    bool trailer;
    bool ends;  // the program ends at the question
  };
  const std::size_t k = 4;
  const std::vector<Case> cases = {
      {"go on", {asked('N')}, 10, true, false},
      {"this file", {asked('Y'), asked('T'), asked(' ')}, k, true, false},
      {"session", {asked('Y'), asked('S')}, k, false, false},
      {"ended by a signal", {asked('Y')}, std::nullopt, false, true},
  };
  const FileDescription a = sampleFile(2, 10);
  const Bytes old{'O', 'L', 'D'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    putSource("A.VTB", a);
    makeHostDirectory("OUT");
    put("OUT/A.VTB", old);
    answerDialogue('N', "\\OUT");
    add(key('x', static_cast<long>(k)));  // opens the stop question after case k
    bool oldAtTheQuestion = false;
    beforeNextKey([&] {
      oldAtTheQuestion = contents("OUT/A.VTB") == old;
      if (c.ends) throw ProgramEnd{143};
    });
    add(c.answer);
    if (!c.ends) add(asked(' '));  // the summary's key

    const std::optional<int> status = runSession();

    EXPECT_TRUE(oldAtTheQuestion);
    EXPECT_EQ(status, c.ends ? std::optional<int>(143) : std::nullopt);
    const Bytes expected = !c.cases ? old
                           : *c.cases == a.cases.size()
                               ? translated(a)
                               : translatedFirst(a, *c.cases, c.trailer && target() == FileVariant::pc);
    EXPECT_EQ(contents("OUT/A.VTB"), expected);
    EXPECT_EQ(namesInOut(), std::vector<std::string>{"A.VTB"});  // no temporary file left
  }
}

// With prompting on and no file at the name when the file was taken, a
// file that comes to the name before the translation is done is kept: the
// translation is skipped with a notice, and the next file goes on.
TEST_P(PublicationTest, AFileThatComesToTheNameMeanwhileIsKept) {
  const FileDescription a = sampleFile(2, 10), b = sampleFile(1, 3);
  putSource("A.VTB", a);
  putSource("B.VTB", b);
  makeHostDirectory("OUT");
  answerDialogue('Y', "\\OUT");
  add(key('x', 4));
  beforeNextKey([&] { put("OUT/A.VTB", {'N', 'E', 'W'}); });
  add(asked('N'));
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  EXPECT_EQ(contents("OUT/A.VTB"), (Bytes{'N', 'E', 'W'}));
  EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
  EXPECT_EQ(noticeAt(screenAt(summaryKey), 0), padded("Skipped A.VTB: its name is taken there by another file."));
  EXPECT_EQ(namesInOut(), (std::vector<std::string>{"A.VTB", "B.VTB"}));
}

// Another program appends to the source, rewrites a byte in its middle or
// cuts it short while it is read: the file is skipped, the old destination
// kept, and the next file is translated.
TEST_P(PublicationTest, ASourceChangedWhileItIsReadIsSkipped) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"appended to", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 64); }},
      {"rewritten in the middle",
       [](const fs::path& p) {
         Bytes bytes = readFile(p);
         bytes[bytes.size() / 2] ^= 0xFF;
         writeFile(p, bytes);
       }},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 7); }},
  };
  const FileDescription a = sampleFile(2, 40), b = sampleFile(1, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    putSource("A.VTB", a);
    putSource("B.VTB", b);
    makeHostDirectory("OUT");
    put("OUT/A.VTB", {1, 2, 3});
    answerDialogue('N', "\\OUT");
    add(key('x', 4));
    beforeNextKey([&] { c.change(dir / "A.VTB"); });
    add(asked('N'));
    std::size_t summaryKey = nextKey();
    add(asked(' '));

    EXPECT_EQ(runSession(), std::nullopt);

    EXPECT_EQ(contents("OUT/A.VTB"), (Bytes{1, 2, 3}));
    EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
    const ScreenShot& summary = screenAt(summaryKey);
    EXPECT_EQ(noticeAt(summary, 0), padded("Skipped A.VTB: it changed while it was read.")) << noticeAt(summary, 1);
  }
}

// A new output has the source's permission bits minus the umask; one that
// replaces a file has, besides, no bit the old file lacked.
TEST_P(PublicationTest, OutputsAreNoWiderThanTheirSourcesOrTheFilesTheyReplace) {
  struct Case {
    mode_t source, umask;
    std::optional<mode_t> old;
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {0600, 022, std::nullopt, 0600}, {0640, 022, std::nullopt, 0640}, {0644, 022, std::nullopt, 0644},
      {0644, 077, std::nullopt, 0600}, {0640, 077, std::nullopt, 0600}, {0644, 022, 0600, 0600},
      {0600, 022, 0666, 0600},         {0664, 002, 0640, 0640},
  };
  const FileDescription a = sampleFile(1, 3);
  const mode_t saved = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "source " << c.source << ", umask " << c.umask << ", old "
                                    << (c.old ? *c.old : 0));
    startAfresh();
    putSource("A.VTB", a);
    ASSERT_EQ(::chmod((dir / "A.VTB").c_str(), c.source), 0);
    makeHostDirectory("OUT");
    if (c.old) {
      put("OUT/A.VTB", {1});
      ASSERT_EQ(::chmod((dir / "OUT/A.VTB").c_str(), *c.old), 0);
    }
    answerDialogue('N', "\\OUT");
    add(asked(' '));
    ::umask(c.umask);
    EXPECT_EQ(runSession(), std::nullopt);
    ::umask(022);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "OUT/A.VTB").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
    EXPECT_EQ(contents("OUT/A.VTB"), translated(a));
  }
  ::umask(saved);
}

// A destination directory that another user owns and others may write in,
// or owns inside a sticky world-writable directory, gets nothing: each file
// is skipped with a notice. One shared through its group is used.
TEST_P(PublicationTest, ADirectoryAnotherUserControlsGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  struct Case {
    std::string label;
    mode_t parentMode, mode;
    bool refused;
    std::string first, second;  // the notice's two rows: who may write there
  };
  const std::vector<Case> cases = {
      {"world-writable", 0755, 0777, true, "Skipped B.VTB: the destination directory belongs to another user (64021)",
       "  and everyone may write in it."},
      {"in a sticky world-writable directory", 01777, 0755, true,
       "Skipped B.VTB: the destination directory belongs to another user", "  (64021), who may write in it."},
      {"shared through its group", 0755, 02775, false, "", ""},
  };
  const FileDescription a = sampleFile(2, 3), b = sampleFile(1, 2);
  const uid_t other = 64021;  // no one's: only the number counts
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    putSource("A.VTB", a);
    putSource("B.VTB", b);
    makeHostDirectory("SHARED/OUT");
    ASSERT_EQ(::chmod((dir / "SHARED").c_str(), c.parentMode), 0);
    ASSERT_EQ(::chown((dir / "SHARED/OUT").c_str(), other, other), 0);
    ASSERT_EQ(::chmod((dir / "SHARED/OUT").c_str(), c.mode), 0);
    answerDialogue('N', "\\SHARED\\OUT");
    std::size_t summaryKey = nextKey();
    add(asked(' '));

    EXPECT_EQ(runSession(), std::nullopt);

    const ScreenShot& summary = screenAt(summaryKey);
    if (c.refused) {
      EXPECT_TRUE(fs::is_empty(dir / "SHARED/OUT"));
      // Each notice takes two rows; the first row of A's has scrolled away.
      EXPECT_EQ(noticeAt(summary, 0), padded(c.second));
      EXPECT_EQ(noticeAt(summary, 1), padded(c.first));
      EXPECT_EQ(noticeAt(summary, 2), padded(c.second));
    } else {
      EXPECT_EQ(contents("SHARED/OUT/A.VTB"), translated(a));
      EXPECT_EQ(contents("SHARED/OUT/B.VTB"), translated(b));
      EXPECT_EQ(noticeAt(summary, 0), padded(""));
    }
  }
}

// A FIFO at the name is never replaced, nor opened: the file is skipped.
TEST_P(PublicationTest, AFifoAtTheNameIsLeftAlone) {
  const FileDescription a = sampleFile(2, 3);
  putSource("A.VTB", a);
  makeHostDirectory("OUT");
  ASSERT_EQ(::mkfifo((dir / "OUT/A.VTB").c_str(), 0600), 0);
  answerDialogue('N', "\\OUT");
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  EXPECT_TRUE(fs::is_fifo(dir / "OUT/A.VTB"));
  EXPECT_EQ(noticeAt(screenAt(summaryKey), 0), padded("Skipped A.VTB: the destination is not an ordinary file."));
}

// An existing destination that the user may not write (a file of their
// own without the write bit) is not replaced: the transfer ends on the
// fatal error screen, the file as it was and nothing left beside it. Run
// as an ordinary user (root may write anything), in a child process.
TEST_P(PublicationTest, AWriteProtectedDestinationIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the session as another user";
  const uid_t user = 64022;  // no one's: only the number counts
  putSource("A.VTB", sampleFile(2, 3));
  makeHostDirectory("OUT");
  put("OUT/A.VTB", {1, 2, 3});
  for (const auto& entry : fs::recursive_directory_iterator(dir.path))
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
  ASSERT_EQ(::chown(dir.str().c_str(), user, user), 0);
  ASSERT_EQ(::chmod((dir / "OUT/A.VTB").c_str(), 0444), 0);
  answerDialogue('N', "\\OUT");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) ::_exit(3);
    const std::optional<int> status = runSession();
    const ScreenShot last = shoot(console);
    const bool fatal = status == 1 && std::any_of(last.rows.begin(), last.rows.end(), [](const std::string& row) {
                         return row.find("STOP - Program terminated.") != std::string::npos;
                       });
    ::_exit(fatal ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the session should end on the fatal screen";
  EXPECT_EQ(contents("OUT/A.VTB"), (Bytes{1, 2, 3}));
  EXPECT_EQ(namesInOut(), std::vector<std::string>{"A.VTB"});
}

// The ending signals against the moment the name is given, a SIGTERM sent
// at each point the host is told of (in a child process with the program's
// own handlers): before the last look it ends the program with the old file
// at the name and nothing beside it; after the look it waits (blocked, not
// yet seen) until the name is given, and then finds the new file whole.
TEST_P(PublicationTest, AnEndBeforeTheLastLookKeepsTheOldFileAndOneAfterItFindsTheNew) {
  const FileDescription a = sampleFile(2, 10);
  const Bytes old{'O', 'L', 'D'};
  for (const NamingPoint point : {NamingPoint::lastLook, NamingPoint::naming}) {
    const bool afterTheLook = point == NamingPoint::naming;
    SCOPED_TRACE(afterTheLook ? "after the last look" : "before the last look");
    startAfresh();
    putSource("A.VTB", a);
    makeHostDirectory("OUT");
    put("OUT/A.VTB", old);
    answerDialogue('N', "\\OUT");
    add(asked(' '));  // the summary's key
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (installEndSignalHandlers() != 0) ::_exit(3);
      useHost(dos, faults);
      bool heldUnseen = false;
      faults.onNaming = [&](NamingPoint at) {
        if (at != point) return;
        ::kill(::getpid(), SIGTERM);
        sigset_t waiting;
        heldUnseen = ::sigpending(&waiting) == 0 && sigismember(&waiting, SIGTERM) == 1 && pendingEndSignal() == 0;
      };
      const std::optional<int> status = runSession();
      // 0: ended by the signal before the name; 1: the signal waited and
      // arrived once the name was given.
      if (!afterTheLook) ::_exit(status == 143 ? 0 : 4);
      ::_exit(heldUnseen && pendingEndSignal() == SIGTERM ? 1 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), afterTheLook ? 1 : 0);
    EXPECT_EQ(contents("OUT/A.VTB"), afterTheLook ? translated(a) : old);
    EXPECT_EQ(namesInOut(), std::vector<std::string>{"A.VTB"});  // no temporary file left
  }
}

INSTANTIATE_TEST_SUITE_P(BothDirections, PublicationTest, bothDirections(), directionName);

}  // namespace
}  // namespace tramo::test
