// Every file of a transfer is the one the user saw judged: aliases, files
// that appear or are swapped while the session runs, links and large
// directories never make it read or write another.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "session/selection.h"
#include "session/session_fixture.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

struct NamesTest : TransferTest {
  // The keys of a session from the current directory with every *.VTB:
  // no prompting unless asked, drive C, `directory`; the table's key and
  // the summary's are added by the caller.
  void answerUpToTheTable(char overwriteAnswer, const std::string& directory) {
    add(asked(overwriteAnswer));
    add(asked('C'));
    add(typedLine(directory));
    add(typedLine(""));
  }
  void enter(const std::string& path) { ASSERT_EQ(changeDirectory(dos, path), 0); }
  std::string noticeAt(const ScreenShot& shot, int index) { return at(shot, 4, 6 + index, 72); }
};

std::string padded(std::string text) {
  text.resize(72, ' ');
  return text;
}

// A source's destination is its own host name in the destination
// directory; an unrelated file there that shows under the same alias, or
// whose DOS name the source's alias would be, is never written.
TEST_P(NamesTest, DestinationIsTheSourcesHostNameNeverAnAliasThere) {
  struct Case {
    std::string label;
    std::string sourceHost;
    std::string bystanderHost;  // an unrelated file in the destination directory
  };
  const std::vector<Case> cases = {
      {"an alias twin", "survey_2024_b.vtb", "survey_2023_final.vtb"},
      {"a long name with blanks", "long survey name.vtb", "long survey name 2.vtb"},
      {"a lower-case 8.3 name", "survey.vtb", "SURVEY~1.VTB"},
      {"a bystander named as the source's alias", "survey_2024_b.vtb", aliasOf("survey_2024_b.vtb")},
  };
  FileDescription content = sampleFile(2, 4);
  const Bytes bystander = {1, 2, 3, 4, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    makeHostDirectory("MAC");
    makeHostDirectory("PC");
    put("MAC/" + c.sourceHost, formBytes(source(), content));
    put("PC/" + c.bystanderHost, bystander);
    enter("\\MAC");
    answerUpToTheTable('N', "\\PC");
    add(asked(' '));
    std::size_t summaryKey = nextKey();
    add(asked(' '));

    EXPECT_EQ(runSession(), std::nullopt);

    EXPECT_EQ(contents("PC/" + c.sourceHost), translated(content));
    EXPECT_EQ(contents("PC/" + c.bystanderHost), bystander);
    EXPECT_EQ(contents("MAC/" + c.sourceHost), formBytes(source(), content));
    EXPECT_EQ(at(screenAt(summaryKey), 4, 5, 16), "FILES DONE :  1 ");
  }
}

// The screen shows the destination by the DOS name its host name has there.
TEST_P(NamesTest, ScreenShowsTheDestinationsDosName) {
  makeHostDirectory("MAC");
  makeHostDirectory("PC");
  put("MAC/survey_2024_b.vtb", formBytes(source(), sampleFile(2, 2)));
  enter("\\MAC");
  answerUpToTheTable('N', "\\PC");
  add(asked(' '));
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  const std::string alias = aliasOf("survey_2024_b.vtb");
  std::string shown;
  for (const auto& row : screenAt(summaryKey).rows) shown += row + "\n";
  EXPECT_NE(shown.find("C:\\PC\\" + alias), std::string::npos) << shown;
}

// A file that appears while the table waits is not part of the session,
// and the listed files are translated from themselves, whatever their
// aliases would now be.
TEST_P(NamesTest, FileAppearingAfterThePassIsNotTranslated) {
  FileDescription b = sampleFile(2, 3), c = sampleFile(1, 5), a = sampleFile(2, 7);
  putSource("survey_2024_b.vtb", b);
  putSource("survey_2024_c.vtb", c);
  answerUpToTheTable('N', "\\OUT");
  beforeNextKey([&] { putSource("survey_2024_a.vtb", a); });
  add(asked(' '));
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  EXPECT_EQ(contents("OUT/survey_2024_b.vtb"), translated(b));
  EXPECT_EQ(contents("OUT/survey_2024_c.vtb"), translated(c));
  EXPECT_FALSE(exists("OUT/survey_2024_a.vtb"));
  EXPECT_EQ(at(screenAt(summaryKey), 4, 4, 16), "FILES TO DO:  2 ");
}

// A listed file that another file has replaced (renamed over it) when its
// turn comes is skipped with a notice; nothing is written for it.
TEST_P(NamesTest, ListedFileReplacedAfterThePassIsSkipped) {
  FileDescription a = sampleFile(2, 3), b = sampleFile(1, 2), other = sampleFile(2, 9);
  putSource("A.VTB", a);
  putSource("B.VTB", b);
  putSource("other.vtb", other);
  add(asked('N'));
  add(asked('C'));
  add(typedLine("\\OUT"));
  add(typedLine("?.VTB"));
  beforeNextKey([&] { fs::rename(dir / "other.vtb", dir / "A.VTB"); });
  add(asked(' '));
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  EXPECT_FALSE(exists("OUT/A.VTB"));
  EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
  EXPECT_EQ(contents("A.VTB"), formBytes(source(), other));
  EXPECT_EQ(noticeAt(screenAt(summaryKey), 0), padded("Skipped A.VTB: it is no longer the file that was checked."));
}

// At the overwrite warning the existing destination is swapped for a way
// back to the source: a symbolic link, a hard link, or the destination
// directory itself replaced by a link to the source directory. Answering Y
// never changes the source. A link is skipped; a hard link's name is given
// to the translation, the source keeping its own name and bytes.
TEST_P(NamesTest, SwapsAtTheOverwriteWarningNeverTouchTheSource) {
  struct Case {
    std::string label;
    std::function<void(const fs::path& root)> swap;
    bool skipped;           // with a notice; otherwise the translation is written
    std::string writtenAt;  // where it then is
  };
  const std::vector<Case> cases = {
      {"a symbolic link to the source",
       [](const fs::path& root) {
         fs::remove(root / "XFERFILE/A.VTB");
         fs::create_symlink("../A.VTB", root / "XFERFILE/A.VTB");
       },
       true, ""},
      {"a hard link to the source",
       [](const fs::path& root) {
         fs::remove(root / "XFERFILE/A.VTB");
         fs::create_hard_link(root / "A.VTB", root / "XFERFILE/A.VTB");
       },
       false, "XFERFILE/A.VTB"},
      {"the directory replaced by a link to the source directory",
       [](const fs::path& root) {
         fs::rename(root / "XFERFILE", root / "OLDXFER");
         fs::create_directory_symlink(".", root / "XFERFILE");
       },
       false, "OLDXFER/A.VTB"},
  };
  FileDescription content = sampleFile(2, 50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    putSource("A.VTB", content);
    makeHostDirectory("XFERFILE");
    put("XFERFILE/A.VTB", {9, 9, 9});
    const Bytes sourceBytes = contents("A.VTB");
    answerUpToTheTable('Y', "");
    add(asked(' '));
    beforeNextKey([&] { c.swap(dir.path); });
    add(asked('Y'));  // the warning's answer
    add(asked(' '));  // and the key after it
    std::size_t summaryKey = nextKey();
    add(asked(' '));

    EXPECT_EQ(runSession(), std::nullopt);

    EXPECT_EQ(contents("A.VTB"), sourceBytes);
    EXPECT_TRUE(input.exhausted());
    if (c.skipped) {
      EXPECT_EQ(noticeAt(screenAt(summaryKey), 0).substr(0, 31), "Skipped A.VTB: the destination ");
    } else {
      // The directory that was chosen, held open, got the translation.
      EXPECT_EQ(contents(c.writtenAt), translated(content));
    }
  }
}

// A link flipped to and fro by another thread while sessions run: whatever
// the moment, no source loses a byte.
TEST_P(NamesTest, FlippingLinkDuringSessionsNeverDamagesASource) {
  std::vector<std::string> names = {"A.VTB", "B.VTB", "C.VTB", "D.VTB"};
  FileDescription content = sixteenDoubles(400);
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE(run);
    startAfresh();
    for (const auto& name : names) putSource(name, content);
    const Bytes sourceBytes = contents("A.VTB");
    makeHostDirectory("XFERFILE");
    std::atomic<bool> stop = false;
    std::thread flipper([&, root = dir.path] {
      for (long i = 0; !stop; ++i) {
        const std::string& name = names[static_cast<std::size_t>(i) % names.size()];
        fs::path link = root / "XFERFILE" / name;
        std::error_code ignored;
        fs::remove(link, ignored);
        if (i % 2 == 0)
          fs::create_symlink("../" + name, link, ignored);
        else
          fs::create_hard_link(root / name, link, ignored);
      }
    });
    answerUpToTheTable('N', "");
    add(asked(' '));
    add(asked(' '));
    auto status = runSession();
    stop = true;
    flipper.join();
    std::string screen;
    for (const auto& row : shoot(console).rows) screen += row + "\n";
    EXPECT_EQ(status, std::nullopt) << screen;
    for (const auto& name : names) EXPECT_EQ(contents(name), sourceBytes) << name;
  }
}

// Judging never reads what it need not: a zero-size file and a file of
// /proc (which reports size 0) are FALSE without being opened, and a FIFO is
// never read, even when it stands where the listing saw a regular file.
TEST_P(NamesTest, JudgingNeverReadsEmptyFilesFifosOrDevices) {
  useHost(dos, faults);
  putSource("GOOD.VTB", sampleFile(2, 2));
  put("EMPTY.VTB", {});
  fs::create_symlink("/proc/self/status", dir / "PROC.VTB");
  put("PIPE.VTB", {1});
  auto directory = openDirectoryHandle(dos, ".");
  ASSERT_TRUE(directory);
  // The listing knows PIPE.VTB as a regular file; then a FIFO takes its place.
  SearchRecord record;
  ASSERT_EQ(findFirst(dos, "*.VTB", attributeArchive, record), 0);
  fs::remove(dir / "PIPE.VTB");
  ASSERT_EQ(::mkfifo((dir / "PIPE.VTB").c_str(), 0600), 0);
  int pipe = ::open((dir / "PIPE.VTB").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(pipe, 0);
  const Bytes waiting = formBytes(source(), sampleFile(2, 2));
  ASSERT_EQ(::write(pipe, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));

  for (const char* name : {"EMPTY.VTB", "PROC.VTB", "PIPE.VTB"}) {
    EntryBinding binding;
    EXPECT_FALSE(judgeCandidate(dos, directory, source(), name, binding)) << name;
  }
  EntryBinding binding;
  EXPECT_TRUE(judgeCandidate(dos, directory, source(), "GOOD.VTB", binding));
  EXPECT_EQ(binding.hostName, "GOOD.VTB");
  EXPECT_EQ(faults.calls.byOp[static_cast<int>(DosOp::open)], 1);  // GOOD.VTB only

  Bytes left(waiting.size() + 1);
  EXPECT_EQ(::read(pipe, left.data(), left.size()), static_cast<ssize_t>(waiting.size()));
  ::close(pipe);
}

// A directory of 50,000 long names is read once for the session, whatever
// the number of files translated: the steps and every file work from that
// listing and the program's own creates update it.
TEST_P(NamesTest, LargeDirectoriesAreReadOncePerSession) {
  makeHostDirectory("BIG");
  makeHostDirectory("DEST");
  for (int i = 0; i < 50'000; ++i) {
    std::string name = "recorded survey answers " + std::to_string(i) + ".dat";
    for (const char* where : {"BIG/", "DEST/"}) {
      int fd = ::open((dir / where / name).c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  auto scansFor = [&](int files) {
    for (const auto& entry : fs::directory_iterator(dir / "BIG"))
      if (entry.path().extension() == ".vtb") fs::remove(entry.path());
    for (int i = 0; i < files; ++i) putSource("BIG/wave " + std::to_string(i) + " of the survey.vtb", sampleFile(2, 2));
    dos = makeDos(dir.str());
    useHost(dos, faults);
    input = RecordingKeys{};
    console = Console{};
    console.backend = &input;
    enter("\\BIG");
    answerUpToTheTable('N', "\\DEST");
    add(asked(' '));
    add(asked(' '));
    long before = faults.calls.directoryScans;
    EXPECT_EQ(runSession(), std::nullopt);
    for (int i = 0; i < files; ++i) EXPECT_TRUE(exists("DEST/wave " + std::to_string(i) + " of the survey.vtb")) << i;
    return faults.calls.directoryScans - before;
  };
  long fewFiles = scansFor(2);
  long moreFiles = scansFor(8);
  EXPECT_EQ(fewFiles, moreFiles);
  EXPECT_LE(moreFiles, 6);
  // Once the directory has settled, searches of it read nothing more.
  SearchRecord record;
  ASSERT_EQ(findFirst(dos, "C:\\BIG\\*.*", attributeArchive, record), 0);
  long before = faults.calls.directoryScans;
  ASSERT_EQ(findFirst(dos, "C:\\BIG\\*.*", attributeArchive, record), 0);
  ASSERT_EQ(findFirst(dos, "C:\\BIG\\*.*", attributeArchive, record), 0);
  EXPECT_EQ(faults.calls.directoryScans - before, 0);
}

// A lock that another program holds on an existing destination (an
// open-file-description lock, taken here through a descriptor of the
// test's own) never stops its replacement: the name gets the whole new
// file, and the holder still reads the old one through its descriptor.
TEST_P(NamesTest, ALockAnotherProgramHoldsNeverStopsTheReplacement) {
  FileDescription a = sampleFile(2, 3), b = sampleFile(1, 2);
  putSource("A.VTB", a);
  putSource("B.VTB", b);
  makeHostDirectory("OUT");
  put("OUT/A.VTB", {9, 9, 9});
  const int held = ::open((dir / "OUT" / "A.VTB").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  answerUpToTheTable('N', "\\OUT");
  add(asked(' '));
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);
  Bytes old(3);
  EXPECT_EQ(::pread(held, old.data(), old.size(), 0), 3);
  ::close(held);

  EXPECT_EQ(old, (Bytes{9, 9, 9}));
  EXPECT_EQ(contents("OUT/A.VTB"), translated(a));
  EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
  EXPECT_EQ(noticeAt(screenAt(summaryKey), 0), padded(""));
}

INSTANTIATE_TEST_SUITE_P(BothDirections, NamesTest, bothDirections(), directionName);

}  // namespace
}  // namespace tramo::test
