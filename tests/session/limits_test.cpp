// Whole sessions at the edges of what a transfer takes: the number of
// files, the lengths of names and paths, host names that DOS shows under
// aliases, and a destination directory that is not one.
#include <gtest/gtest.h>

#include <filesystem>

#include "session/session_fixture.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

struct LimitsTest : TransferTest {
  std::vector<std::string> namesIn(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / relative)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

INSTANTIATE_TEST_SUITE_P(Limits, LimitsTest, bothDirections(), directionName);

// 501 valid files: the search stops at 500, so the last is neither checked
// nor translated.
TEST_P(LimitsTest, AtMost500FilesAreTranslated) {
  FileDescription content = sampleFile(1, 1);
  std::vector<std::string> first500;
  for (int i = 0; i < 501; ++i) {
    std::string name = "F" + std::to_string(1000 + i) + ".VTB";
    putSource(name, content);
    if (i < 500) first500.push_back(name);
  }
  answerDialogue('N', "\\OUT");
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  ASSERT_EQ(namesIn("OUT"), first500);
  for (const std::string& name : first500) ASSERT_EQ(contents("OUT/" + name), translated(content)) << name;
  EXPECT_EQ(at(screenAt(summaryKey), 4, 4, 18), "FILES TO DO:  500 ");
  EXPECT_EQ(at(screenAt(summaryKey), 4, 5, 18), "FILES DONE :  500 ");
}

// A name of 12 characters, found by a match string of 12, in a directory
// that makes the path 45 characters long; one character more and the file
// is skipped, under no other name.
TEST_P(LimitsTest, TwelveCharacterNamesAndPathsOf45) {
  struct Case {
    std::string directory;  // the path is "C:" + directory + "\ABCDEFGH.VTB"
    bool written;
  };
  const std::vector<Case> cases = {
      {"\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DD", true},    // 45
      {"\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDD", false},  // 46
  };
  FileDescription content = sampleFile(2, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    startAfresh();
    makeHostDirectory("AAAAAAAA/BBBBBBBB/CCCCCCCC");
    putSource("ABCDEFGH.VTB", content);
    answerDialogue('N', c.directory, "ABCDEFGH.VTB");
    std::size_t summaryKey = nextKey();
    add(asked(' '));

    EXPECT_EQ(runSession(), std::nullopt);

    std::string out = c.directory.substr(1);
    std::replace(out.begin(), out.end(), '\\', '/');
    if (c.written) {
      EXPECT_EQ(namesIn(out), std::vector<std::string>{"ABCDEFGH.VTB"});
      EXPECT_EQ(contents(out + "/ABCDEFGH.VTB"), translated(content));
      EXPECT_EQ(at(screenAt(summaryKey), 23, 10, 54), "Writing: C:" + c.directory + "\\ABCDEFGH.VTB");
    } else {
      EXPECT_TRUE(namesIn(out).empty());
      EXPECT_EQ(at(screenAt(summaryKey), 4, 6, 65),
                "Skipped ABCDEFGH.VTB: its destination path is over 45 characters.");
    }
    EXPECT_EQ(at(screenAt(summaryKey), 4, 4, 16), "FILES TO DO:  1 ");
  }
}

// Host names that are no 8.3 names are read under their aliases and written
// under their own host names, and two names that differ only in case stay
// two files.
TEST_P(LimitsTest, HostNamesAreTranslatedThroughTheirAliases) {
  struct Source {
    std::string hostName;
    std::string dosName;
    FileDescription content;
  };
  const std::vector<Source> sources = {
      {"A.VTB", "A.VTB", sampleFile(2, 1)},
      {"a.vtb", aliasOf("a.vtb"), sampleFile(2, 2)},
      {"survey data 1996.vtb", aliasOf("survey data 1996.vtb"), sampleFile(1, 3)},
  };
  for (const Source& s : sources) putSource(s.hostName, s.content);
  answerDialogue('N', "\\OUT");
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  std::vector<std::string> written;
  for (const Source& s : sources) {
    EXPECT_EQ(contents("OUT/" + s.hostName), translated(s.content)) << s.hostName;
    EXPECT_EQ(contents(s.hostName), formBytes(source(), s.content)) << s.hostName;
    written.push_back(s.hostName);
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(namesIn("OUT"), written);
  EXPECT_EQ(at(screenAt(summaryKey), 4, 5, 16), "FILES DONE :  3 ");
}

// The destination directory is a file: making it fails without a word, and
// the first destination cannot be created. The program ends on the fatal
// screen without a code, and nothing on the disk has changed.
TEST_P(LimitsTest, DestinationDirectoryThatIsAFile) {
  putSource("A.VTB", sampleFile(2, 2));
  putSource("B.VTB", sampleFile(1, 2));
  put("OUT", {1, 2, 3});
  const auto before = tree();
  const Bytes a = contents("A.VTB");
  answerDialogue('N', "\\OUT");
  add(asked(' '));  // a summary's key, which must not be asked for

  EXPECT_EQ(runSession(), 1);

  EXPECT_EQ(tree(), before);
  EXPECT_EQ(contents("OUT"), (Bytes{1, 2, 3}));
  EXPECT_EQ(contents("A.VTB"), a);
  EXPECT_FALSE(input.exhausted());
  ScreenShot shot = shoot(console);
  EXPECT_EQ(at(shot, 4, 4, 27), "   An error has occured.   ");
  EXPECT_EQ(at(shot, 4, 9, 30), "   STOP - Program terminated. ");
}

}  // namespace
}  // namespace tramo::test
