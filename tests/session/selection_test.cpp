/*
 * Drives the selection pass with scripted keys over files each test puts in place, then compares
 * the names kept in the match list and the table drawn on the screen. A typed string is completed,
 * searched for, and each name found gets a verdict; names with a TRUE verdict stay in the list.
 * The parameterized tests run once with each form as the source, so a file valid in one run is
 * refused in the other. The last two tests call the collecting and completing steps directly,
 * without keys or screen.
 */
#include "session/selection.h"

#include <gtest/gtest.h>

#include "session/session_fixture.h"

namespace tramo::test {
namespace {

// Right-aligns the name in 30 columns and the verdict in the next 15: "A.VTB" gets 25 spaces
// before it and "TRUE" gets 11. Longer texts would make the unsigned subtraction wrap, so keep
// within those widths.
std::string tableRow(const std::string& name, const std::string& verdict) {
  return std::string(30 - name.size(), ' ') + name + std::string(15 - verdict.size(), ' ') + verdict;
}

struct SelectionTest : SessionTest, ::testing::WithParamInterface<FileVariant> {
  FileVariant source() const { return GetParam(); }
  FileVariant other() const { return source() == FileVariant::pc ? FileVariant::mac : FileVariant::pc; }
  MatchList matches;
  // Types the match string, then the key that leaves the table; returns the
  // screen of the pass.
  ScreenShot select(const std::string& typed) {
    add(typedLine(typed));
    // Taken before the key is added, so that it is the index of that key and the screen returned
    // is the one shown while the finished table waits for it.
    std::size_t leaveKey = nextKey();
    add(asked(' '));
    selectSourceFiles(console, dos, source(), matches);
    EXPECT_TRUE(input.exhausted());
    return screenAt(leaveKey);
  }
};

INSTANTIATE_TEST_SUITE_P(BothForms, SelectionTest, ::testing::Values(FileVariant::mac, FileVariant::pc),
                         [](const auto& info) { return std::string(formName(info.param)); });

TEST_P(SelectionTest, ChecksEveryMatchingFileAndKeepsTheValidOnes) {
  put("A.VTB", formBytes(source(), sampleFile(2, 2)));
  put("B.VTB", formBytes(other(), sampleFile(2, 2)));  // the other form
  put("C.VTB", {0x4B, 6, 20, 0});
  put("D.TXT", formBytes(source(), sampleFile(1, 1)));  // valid, but not matched
  put("E.VTB", {});
  put("F.VTB", headerBytes(source(), sampleFile(1, 0)));  // a header and no cases

  ScreenShot shot = select("");

  EXPECT_EQ(matches.names, (std::vector<std::string>{"A.VTB", "F.VTB"}));
  const std::vector<std::string> expected = {
      "",
      "   Enter a match string. You may use wildcards. Examples:",
      "       *.VTB         for the all VORTAB files in current directory",
      "       MYFILE*.*     for all files beginning with MYFILE",
      "       MYFILE.VTB    for the file MYFILE.VTB",
      "       MYFILE        for the file MYFILE.VTB",
      "",
      "   Enter match string:",
      "",
      "   Only valid files will be translated.",
      "   Checking filetype and file integrity of all matching files.",
      "",
      tableRow("FileName", "GOOD FILE?"),
      "",
      tableRow("A.VTB", "TRUE"),
      tableRow("B.VTB", "FALSE"),
      tableRow("C.VTB", "FALSE"),
      tableRow("E.VTB", "FALSE"),
      tableRow("F.VTB", "TRUE"),
      "Press any key to continue...",
  };
  // The rows after the prompt, 21 to 25, must be blank.
  for (std::size_t row = 0; row < 25; ++row)
    EXPECT_EQ(shot.rows[row], row < expected.size() ? expected[row] : "") << "row " << row + 1;
}

TEST_P(SelectionTest, TheTypedStringIsCompletedAndSearched) {
  for (std::string name : {"MYFILE.VTB", "MYFILE.DAT", "MYFILE", "MYFILE2.VTB", "OTHER.VTB"})
    put(name, formBytes(source(), sampleFile(2, 1)));
  struct Case {
    std::string typed;
    std::vector<std::string> found;
  };
  // A period decides: "MYFILE." finds the name without an extension, while "*" is completed to
  // "*.VTB" and so passes over MYFILE.DAT and MYFILE.
  const std::vector<Case> cases = {
      {"MYFILE", {"MYFILE.VTB"}},
      {"myfile*.*", {"MYFILE", "MYFILE.DAT", "MYFILE.VTB", "MYFILE2.VTB"}},
      {"MYFILE.", {"MYFILE"}},
      {"*", {"MYFILE.VTB", "MYFILE2.VTB", "OTHER.VTB"}},
      {"NONE", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Renews just the keys, as the five files serve every case. The match list carries over too,
    // so "NONE" also shows that the three names found by "*" are dropped.
    input = RecordingKeys{};
    ScreenShot shot = select(c.typed);
    EXPECT_EQ(matches.names, c.found);
    EXPECT_EQ(shot.row(8), "   Enter match string: " + c.typed);
  }
}

// Names found elsewhere are still checked, and later read, in the current
// directory.
TEST_P(SelectionTest, NamesFoundInAnotherDirectoryAreCheckedInTheCurrentOne) {
  makeHostDirectory("SUB");
  put("SUB/X.VTB", formBytes(source(), sampleFile(2, 1)));
  // Valid where it was found but absent from the current directory, hence its FALSE verdict.
  put("SUB/Y.VTB", formBytes(source(), sampleFile(2, 1)));
  put("X.VTB", formBytes(source(), sampleFile(1, 1)));

  ScreenShot shot = select("SUB\\*.VTB");

  EXPECT_EQ(matches.names, std::vector<std::string>{"X.VTB"});
  EXPECT_EQ(shot.row(15), tableRow("X.VTB", "TRUE"));
  EXPECT_EQ(shot.row(16), tableRow("Y.VTB", "FALSE"));
}

TEST_P(SelectionTest, AtMost500NamesAreChecked) {
  for (int count : {500, 501}) {
    SCOPED_TRACE(count);
    startAfresh();
    // Counting from 1000 keeps four digits in each name, so name order is number order: the 500th
    // is F1499, and with 501 files F1500 is left out.
    for (int i = 0; i < count; ++i) put("F" + std::to_string(1000 + i) + ".VTB", {});
    put("F1002.VTB", formBytes(source(), sampleFile(2, 1)));

    ScreenShot shot = select("*.VTB");

    EXPECT_EQ(matches.names, std::vector<std::string>{"F1002.VTB"});
    // The table scrolls; its last row is the 500th name.
    EXPECT_EQ(shot.row(24), tableRow("F1499.VTB", "FALSE"));
    EXPECT_EQ(shot.row(25), "Press any key to continue...");
  }
}

TEST_F(SessionTest, CollectingStopsSilentlyAt500Names) {
  for (int i = 0; i < 503; ++i) put("N" + std::to_string(i) + ".VTB", {});
  // The name already in the list must not survive the search or count towards the 500.
  MatchList candidates{{"OLD"}, {}};
  ASSERT_EQ(collectMatchingNames(dos, "*.VTB", candidates), 0);
  ASSERT_EQ(candidates.names.size(), 500u);
  EXPECT_EQ(candidates.names.front(), "N0.VTB");  // directory order
  // Finding nothing also returns 0, and empties the list.
  ASSERT_EQ(collectMatchingNames(dos, "*.NONE", candidates), 0);
  EXPECT_TRUE(candidates.names.empty());
}

TEST(MatchStringTest, GetsTheExtensionOnlyWithoutAPeriod) {
  struct Case {
    std::string typed;
    std::string searched;
  };
  // The completed string is cut to 12 characters as well: nine letters plus ".VTB" make 13, so the
  // last letter goes.
  const std::vector<Case> cases = {
      {"", ".VTB"},
      {"MYFILE", "MYFILE.VTB"},
      {"MYFILE.", "MYFILE."},
      {"MYFILE*.*", "MYFILE*.*"},
      {"ABCDEFGHI", "ABCDEFGHI.VT"},
      {"ABCDEFGH", "ABCDEFGH.VTB"},
      {"ABCDEFGHIJKLMN", "ABCDEFGHIJKL"},  // cut to 12 before it is completed
      {"A.B", "A.B"},
  };
  for (const Case& c : cases) EXPECT_EQ(completeMatchString(c.typed), c.searched) << c.typed;
}

}  // namespace
}  // namespace tramo::test
