/*
 * Runs whole transfer sessions against a temporary directory and checks the files written and the
 * screens shown, from normal translation through stops, overwrite questions and fatal errors to
 * files that are skipped or cut. A test puts source files in place, queues the keys in the order
 * the program will ask for them, runs the session, then compares file bytes and the screens
 * recorded at chosen keys. The index of such a key has to be taken before the key is queued,
 * because screens are filed under the position of the key being waited for. Tables share one
 * fixture, so each row first resets the directory, the DOS view, the console and the script.
 * Expected files are built by the same helpers that build the sources, in the other form. The last
 * test calls the path-joining function directly, with no session.
 */
#include "session/transfer_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "session/session_fixture.h"

namespace tramo::test {
namespace {

using std::filesystem::path;

// Runs each TEST_P of this suite twice, with the test names ending in MacToPC and PCToMac. A test
// must therefore ask source() and target() for the forms rather than assume one.
INSTANTIATE_TEST_SUITE_P(BothDirections, TransferTest, bothDirections(), directionName);

// The progress frame's rows: its edges in columns 2 and 78, the window's
// text from column 4.
std::string frameRow(const std::string& inside) {
  // The leading blank fills column 3, so the text starts in column 4. With 75 columns between the
  // edges, the right edge lands in column 78, and text over 74 characters would be cut.
  std::string row = " " + inside;
  row.resize(75, ' ');
  return " \xBA" + row + "\xBA";
}

// Files of every shape in one session, so that each file also starts from
// what the one before left in the case buffer.
TEST_P(TransferTest, TranslatesEveryValidFileByteForByte) {
  struct Shape {
    std::string name;
    FileDescription content;
  };
  std::vector<Shape> shapes;
  shapes.push_back({"DOUBLE.VTB", sampleFile(2, 7)});
  shapes.push_back({"SINGLE.VTB", sampleFile(1, 5)});
  {
    // 16 doubles and a text: a block boundary between the numbers and the text.
    FileDescription content;
    for (int i = 0; i < 16; ++i) content.names.push_back("N" + std::to_string(i));
    content.names.push_back(characterName("T"));
    for (int c = 0; c < 3; ++c) {
      CaseDescription oneCase;
      // The missing value moves with the case: variable 0 in case 0, variable 1 in case 1,
      // variable 2 in case 2. A value left in the buffer by the previous case would show up as a
      // difference.
      for (int i = 0; i < 16; ++i) oneCase.numbers.push_back(i == c ? missingValue() : number(c * 100.0 + i));
      oneCase.texts = {"TEXT" + std::to_string(c)};
      content.cases.push_back(oneCase);
    }
    shapes.push_back({"BOUNDARY.VTB", content});
  }
  {
    // 3 doubles and 10 texts: a block boundary inside the 9th text.
    FileDescription content;
    content.names = {"X", "Y", "Z"};
    for (int i = 0; i < 10; ++i) content.names.push_back(characterName("S" + std::to_string(i)));
    CaseDescription oneCase{{number(1.5), number(-2.0), number(1e300)}, {}};
    // Each text is 12 characters long. The three doubles take 24 bytes and eight texts 96, so the
    // ninth text begins at byte 120 and runs past the 128 data bytes of a block.
    for (int i = 0; i < 10; ++i) oneCase.texts.push_back("abcdefghijk" + std::to_string(i));
    content.cases = {oneCase, oneCase};
    shapes.push_back({"SPLIT.VTB", content});
  }
  {
    // 201 single-precision variables: the opening code becomes 40, also
    // from a Mac-form 10.
    FileDescription content;
    content.precision = 1;
    // 201 names is the smallest count above the limit of 200, so the expected file gets 40
    // whatever code the source carried.
    content.openingCode = source() == FileVariant::mac ? 10 : 40;
    CaseDescription oneCase;
    for (int i = 0; i < 201; ++i) {
      content.names.push_back("V" + std::to_string(i));
      oneCase.numbers.push_back(singleNumber(static_cast<float>(i)));
    }
    content.cases = {oneCase};
    shapes.push_back({"WIDE.VTB", content});
  }
  // A header with no cases still counts as a valid file and must get a destination of its own.
  shapes.push_back({"EMPTY.VTB", sampleFile(2, 0)});

  for (const Shape& shape : shapes) putSource(shape.name, shape.content);
  put("NOTES.TXT", {1, 2, 3});  // does not match *.VTB
  answerDialogue('N', "\\OUT");
  // Taken before the key is added, so it is the index that key will have. Taken afterwards, it
  // would name a key the program never waits for, and screenAt would throw.
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  for (const Shape& shape : shapes) EXPECT_EQ(contents("OUT/" + shape.name), translated(shape.content)) << shape.name;
  EXPECT_FALSE(exists("OUT/NOTES.TXT"));
  // A key left over would mean the session asked fewer questions than the script answers, for
  // example by dropping a prompt.
  EXPECT_TRUE(input.exhausted());
  // Left 1 and bottom 25 are edges of the full screen: the session must undo the smaller window it
  // used inside the frame.
  EXPECT_EQ(console.windowLeft, 1);
  EXPECT_EQ(console.windowBottom, 25);

  const ScreenShot& summary = screenAt(summaryKey);
  EXPECT_EQ(at(summary, 4, 4, 16), "FILES TO DO:  6 ");
  EXPECT_EQ(at(summary, 4, 5, 16), "FILES DONE :  6 ");
  EXPECT_EQ(at(summary, 23, 15, 16), "          DONE! ");
  EXPECT_EQ(at(summary, 4, 21, 28), "Press any key to continue...");
  // In directory order WIDE.VTB comes last, with its one case.
  EXPECT_EQ(at(summary, 23, 9, 19), "Reading: WIDE.VTB  ");
  EXPECT_EQ(at(summary, 23, 10, 25), "Writing: C:\\OUT\\WIDE.VTB ");
  // The label takes 13 columns from column 23 and 12 blanks follow, so the number is right-aligned
  // in columns 48 to 52. The stop test reads the same five columns.
  EXPECT_EQ(at(summary, 23, 12, 30), "Case Number: " + std::string(12, ' ') + "    1");
  EXPECT_EQ(at(summary, 23, 13, 33), "Percent complete:          100  %");
  EXPECT_FALSE(summary.cursorHidden);
}

TEST_P(TransferTest, EscAtEitherOpeningQuestionWritesNothing) {
  const std::vector<std::vector<ScriptKey>> scripts = {
      {asked(keyEsc)},
      {asked('N'), asked(keyEsc)},
  };
  for (const auto& script : scripts) {
    // Without the reset, the second script would be appended to the first one's used keys and the
    // indexes would no longer start at 0.
    startAfresh();
    putSource("A.VTB", sampleFile(2, 3));
    // Taken after the source is written, so the comparison shows files or directories that appear
    // or vanish and sizes that change. OUT is not there yet, so creating it would fail the test
    // too.
    auto before = tree();
    add(script);
    EXPECT_EQ(runSession(), std::nullopt);
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(input.exhausted());
    EXPECT_EQ(console.windowRight, 80);
    EXPECT_EQ(console.windowTop, 1);
  }
}

TEST_P(TransferTest, NoValidFileShowsItsOwnScreenAndWritesNothing) {
  // Matches the pattern but is too short to be valid, while OTHER.DAT is valid but does not match.
  // Each file fails just one of the two conditions, so the list ends up empty.
  put("BROKEN.VTB", {1, 2, 3, 4});
  putSource("OTHER.DAT", sampleFile(2, 1));  // valid, but not matched
  answerDialogue('N', "\\OUT");
  std::size_t screenKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  // is_empty throws if the directory does not exist, so this also shows that OUT is created before
  // the session finds it has nothing to translate.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "OUT"));
  const ScreenShot& shot = screenAt(screenKey);
  // Checks the blank rows as well, so that remains of the dialogue or of the progress frame are
  // noticed.
  for (int row = 1; row <= 25; ++row) {
    if (row == 11)
      EXPECT_EQ(shot.row(row), std::string(24, ' ') + "NO VALID MATCHING FILES.");
    else if (row == 13)
      EXPECT_EQ(shot.row(row), std::string(24, ' ') + "Press any key to continue...");
    else
      EXPECT_EQ(shot.row(row), "") << "row " << row;
  }
}

TEST_P(TransferTest, OverwriteIsAskedOnlyWhenPromptingIsOn) {
  struct Case {
    char prompting;
    std::vector<ScriptKey> warningKeys;  // ending with the key that leaves the warning
    bool replaced;
  };
  // The 'x' is neither answer and must leave the question open. The answers and the prompting
  // choice come in both cases of letter, and the warning shows the capital. With prompting off
  // there is no warning key, and the old file is replaced without a question.
  const std::vector<Case> cases = {
      {'Y', {asked('x'), asked('y'), asked(' ')}, true},
      {'y', {asked('N'), asked(' ')}, false},
      {'N', {}, true},
  };
  FileDescription a = sampleFile(2, 3), b = sampleFile(1, 2);
  // Five bytes that match no translation, so a kept file and a replaced one cannot be confused.
  const Bytes old = {9, 8, 7, 6, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("prompting ") + c.prompting + (c.replaced ? ", replaced" : ", kept"));
    startAfresh();
    putSource("A.VTB", a);
    putSource("B.VTB", b);
    makeHostDirectory("OUT");
    put("OUT/A.VTB", old);
    answerDialogue(c.prompting, "\\OUT");
    // With three warning keys starting at index n, the last is n + 2, and by then the answer
    // stands on the screen. With no warning keys this is the index of the dialogue's last key,
    // which is why it is used only under the check further down.
    std::size_t lastWarningKey = nextKey() + c.warningKeys.size() - 1;
    add(c.warningKeys);
    std::size_t summaryKey = nextKey();
    add(asked(' '));

    EXPECT_EQ(runSession(), std::nullopt);

    EXPECT_EQ(contents("OUT/A.VTB"), c.replaced ? translated(a) : old);
    // B.VTB has no old destination, so it must be translated without a question even when
    // prompting is on.
    EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
    EXPECT_TRUE(input.exhausted());
    // A skipped file counts as done.
    EXPECT_EQ(at(screenAt(summaryKey), 4, 5, 15), "FILES DONE :  2");
    if (!c.warningKeys.empty()) {
      const ScreenShot& warning = screenAt(lastWarningKey);
      EXPECT_EQ(warning.row(5), frameRow("   *** WARNING ***"));
      EXPECT_EQ(warning.row(6),
                frameRow(std::string("   C:\\OUT\\A.VTB exists. Overwrite? Y/N: ") + (c.replaced ? "Y" : "N")));
      EXPECT_EQ(warning.row(8), frameRow("   Press any key to continue..."));
      EXPECT_FALSE(warning.cursorHidden);
    }
  }
}

// A key pressed after k cases of the first of two files.
TEST_P(TransferTest, StopRequestAfterKCases) {
  struct Case {
    std::string label;
    std::vector<ScriptKey> keys;  // the first arrives after k cases
    bool firstComplete;
    bool trailer;  // in a PC-form destination
    bool secondDone;
  };
  const long k = 4;
  // The key that interrupts the run is also read as the first answer to "Stop?", so a single 'n'
  // is enough to go on. Any other key leaves the question open for the next one. After 'Y' comes
  // the choice between this file and the session. Stopping this file ends with a notice that needs
  // a key of its own; stopping the session does not.
  const std::vector<Case> cases = {
      {"no", {key('n', k)}, true, true, true},
      {"another key, then no", {key('x', k), asked('N')}, true, true, true},
      {"this file", {key('Y', k), asked('t'), asked(' ')}, false, true, true},
      {"session", {key('y', k), key('S')}, false, false, false},
  };
  FileDescription a = sampleFile(2, 10), b = sampleFile(1, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    putSource("A.VTB", a);
    putSource("B.VTB", b);
    answerDialogue('N', "\\OUT");
    std::size_t firstStopKey = nextKey();
    add(c.keys);
    std::size_t summaryKey = nextKey();
    add(asked(' '));

    EXPECT_EQ(runSession(), std::nullopt);

    // A file stopped by the user keeps its first four cases. The trailer byte is expected only in
    // a PC-form destination, and only when the file alone was stopped; a stopped session leaves
    // the file without it.
    Bytes expectedFirst =
        c.firstComplete ? translated(a) : translatedFirst(a, k, c.trailer && target() == FileVariant::pc);
    EXPECT_EQ(contents("OUT/A.VTB"), expectedFirst);
    // An ASSERT rather than an EXPECT, because the contents are read next and a wrong answer here
    // would make that read meaningless. It also ends the remaining rows of the table.
    ASSERT_EQ(exists("OUT/B.VTB"), c.secondDone);
    if (c.secondDone) {
      EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
    }
    EXPECT_TRUE(input.exhausted());
    const ScreenShot& summary = screenAt(summaryKey);
    EXPECT_EQ(at(summary, 4, 5, 16), "FILES DONE :  2 ");
    EXPECT_EQ(at(summary, 23, 15, 16), "          DONE! ");

    if (c.label == "this file") {
      // While (T)his file or (S)ession is asked, the fields show case k
      // and the share of the source's bytes before it.
      const ScreenShot& asking = screenAt(firstStopKey + 1);
      // With k = 4 this is the header and three cases, measured in the source's form because
      // progress counts bytes read, not bytes written.
      double before = static_cast<double>(firstCases(source(), a, k - 1, false).size());
      double size = static_cast<double>(formBytes(source(), a).size());
      EXPECT_EQ(at(asking, 48, 12, 5), "    4");
      EXPECT_EQ(at(asking, 48, 13, 5), rightAligned(std::lround(before / size * 100.0), 5));
      EXPECT_EQ(at(asking, 23, 15, 34), "(T)his file or (S)ession? (T/S):  ");
      EXPECT_FALSE(asking.cursorHidden);
      const ScreenShot& notice = screenAt(firstStopKey + 2);
      EXPECT_EQ(notice.row(18), frameRow("Destination file has been truncated."));
      EXPECT_EQ(notice.row(19), frameRow("Only 4 cases have been processed."));
      EXPECT_EQ(notice.row(21), frameRow("Press any key..."));
      // The notice is gone once its key is pressed; the hint is not back.
      EXPECT_EQ(summary.row(18), frameRow(""));
      EXPECT_EQ(summary.row(19), frameRow(""));
    }
    // The blanks after the question show that the rejected 'x' was not left standing as an answer.
    if (c.label == "another key, then no") {
      EXPECT_EQ(at(screenAt(firstStopKey + 1), 23, 15, 23), "Stop? (Y/N):           ");
    }
  }
}

TEST_P(TransferTest, SourceRemovedAfterSelectionEndsWithTheFatalScreen) {
  putSource("A.VTB", sampleFile(2, 3));
  putSource("B.VTB", sampleFile(2, 3));
  add(asked('N'));
  add(asked('C'));
  add(typedLine("\\OUT"));
  add(typedLine("*.VTB"));
  // The hook belongs to the key that leaves the table, so it must be registered before that key is
  // added. By then the file list is fixed, and B.VTB disappears while still on it. This is why the
  // dialogue is spelled out here instead of calling answerDialogue.
  beforeNextKey([&] { std::filesystem::remove(dir / "B.VTB"); });
  add(asked(' '));

  EXPECT_EQ(runSession(), 1);

  EXPECT_EQ(contents("OUT/A.VTB"), translated(sampleFile(2, 3)));
  EXPECT_FALSE(exists("OUT/B.VTB"));
  // The program ends without waiting for another key, so no recorded screen shows the error. The
  // console is photographed directly after the run.
  ScreenShot shot = shoot(console);
  const std::vector<std::string> expected = {
      "",
      "",
      "    An error has occured.",
      "    One of several things is wrong:",
      "       FILES=20 is not in CONFIG.SYS,",
      "       your disk is full, or,",
      "       you are trying to translate too many files.",
      "    Error code: 2",
      "    STOP - Program terminated.",
  };
  for (std::size_t row = 0; row < 25; ++row)
    EXPECT_EQ(shot.rows[row], row < expected.size() ? expected[row] : "") << "row " << row + 1;
  EXPECT_FALSE(shot.cursorHidden);
}

TEST_P(TransferTest, DestinationThatCannotBeCreatedEndsWithTheFatalScreen) {
  putSource("A.VTB", sampleFile(2, 3));
  answerDialogue('N', "\\MISSING\\OUT");  // its parent is missing, so it is not made

  EXPECT_EQ(runSession(), 1);

  EXPECT_FALSE(exists("MISSING"));
  ScreenShot shot = shoot(console);
  // Inside the progress frame, which stays.
  EXPECT_EQ(shot.row(2), " \xC9" + std::string(75, '\xCD') + "\xBB");
  EXPECT_EQ(shot.row(4), frameRow("   An error has occured."));
  EXPECT_EQ(shot.row(5), frameRow("   One of several things is wrong:"));
  // STOP stands five rows below the first line here but six below it in the full-screen message of
  // the test above, so the two texts are not the same length.
  EXPECT_EQ(shot.row(9), frameRow("   STOP - Program terminated."));
  EXPECT_EQ(shot.row(10), frameRow(""));
  EXPECT_EQ(shot.row(23), " \xC8" + std::string(75, '\xCD') + "\xBC");
}

// --- Files that cannot be translated in full: skipped or cut, never lost.

// Notices stand in window rows 3 to 5: screen rows 6 to 8, from column 4.
std::string noticeRow(const ScreenShot& shot, int index) { return at(shot, 4, 6 + index, 72); }
// Padded to the full 72 columns that noticeRow reads, so remains of a longer, older notice behind
// the text would fail the comparison.
std::string notice(std::string text) {
  text.resize(72, ' ');
  return text;
}

TEST_P(TransferTest, DestinationThatIsTheSourceItselfIsSkipped) {
  struct Case {
    std::string label;
    std::string hostName;  // of the source in C:\, and of the link in C:\OUT
    std::string dosName;
    // Takes the existing file first and the new link second, the order of the std::filesystem
    // calls. The lambdas capture nothing, so they convert to a plain function pointer.
    void (*link)(const path& target, const path& link);
  };
  const std::vector<Case> cases = {
      {"hard link", "A.VTB", "A.VTB", [](const path& t, const path& l) { std::filesystem::create_hard_link(t, l); }},
      {"symbolic link", "A.VTB", "A.VTB", [](const path& t, const path& l) { std::filesystem::create_symlink(t, l); }},
      {"alias of a long name", "survey data.vtb", aliasOf("survey data.vtb"),
       [](const path& t, const path& l) { std::filesystem::create_hard_link(t, l); }},
  };
  FileDescription a = sampleFile(2, 3), b = sampleFile(1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    putSource(c.hostName, a);
    putSource("B.VTB", b);
    makeHostDirectory("OUT");
    // The link has the source's own name, so it sits exactly where the translation would go.
    // Opening that destination for writing would empty the source.
    c.link(dir / c.hostName, dir / "OUT" / c.hostName);
    answerDialogue('Y', "\\OUT");  // prompting on: still no question about it
    std::size_t summaryKey = nextKey();
    add(asked(' '));

    EXPECT_EQ(runSession(), std::nullopt);

    EXPECT_EQ(contents(c.hostName), formBytes(source(), a));
    EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
    EXPECT_TRUE(input.exhausted());
    // The notice gives the DOS name, so the file with the long name appears under its alias.
    EXPECT_EQ(noticeRow(screenAt(summaryKey), 0),
              notice("Skipped " + c.dosName + ": the destination is the source file itself."));
  }
}

// A destination linked to another source of the list would empty that
// source before it is read: that file is skipped, the other translated.
TEST_P(TransferTest, DestinationThatIsAnotherSourceIsSkipped) {
  FileDescription a = sampleFile(2, 3), b = sampleFile(1, 2);
  putSource("A.VTB", a);
  putSource("B.VTB", b);
  makeHostDirectory("OUT");
  // Only A.VTB's destination leads to B.VTB. B.VTB's own destination is a separate file, so it can
  // still be translated.
  std::filesystem::create_hard_link(dir / "B.VTB", dir / "OUT" / "A.VTB");
  answerDialogue('N', "\\OUT");
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  EXPECT_EQ(contents("A.VTB"), formBytes(source(), a));
  EXPECT_EQ(contents("B.VTB"), formBytes(source(), b));
  EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
  EXPECT_EQ(noticeRow(screenAt(summaryKey), 0), notice("Skipped A.VTB: the destination is another source file."));
}

TEST_P(TransferTest, DestinationPathOver45CharactersIsSkipped) {
  // C:\AAAAAAAA\BBBBBBBB\CCCCCCCC\DDDDDDDD\ is 39 characters: AB.VTB fills
  // the path to 45 exactly, ABC.VTB (46) does not fit, and cut to 45 it
  // would name ABC.VT.
  makeHostDirectory("AAAAAAAA/BBBBBBBB/CCCCCCCC");
  FileDescription a = sampleFile(2, 2), b = sampleFile(1, 2);
  putSource("AB.VTB", a);
  putSource("ABC.VTB", b);
  // The last directory does not exist yet. The session can make it because its parent is there,
  // unlike in the \MISSING test.
  answerDialogue('N', "\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD");
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  path out = dir / "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD";
  EXPECT_EQ(readFile(out / "AB.VTB"), translated(a));
  std::vector<path> written;
  // Lists the whole directory instead of looking for ABC.VTB, since a path cut to 45 characters
  // would have left a file under another name.
  for (const auto& entry : std::filesystem::directory_iterator(out)) written.push_back(entry.path().filename());
  EXPECT_EQ(written, std::vector<path>{"AB.VTB"});
  EXPECT_EQ(noticeRow(screenAt(summaryKey), 0), notice("Skipped ABC.VTB: its destination path is over 45 characters."));
  EXPECT_EQ(at(screenAt(summaryKey), 4, 5, 15), "FILES DONE :  2");
}

// The file is judged again when its turn comes: what it holds then is
// what counts, whatever the validity pass saw.
TEST_P(TransferTest, SourceChangedSinceTheCheckIsSkippedOrCut) {
  struct Case {
    std::string label;
    // Called twice, once to change the file and once to check that the session left it alone, so
    // it must return the same bytes each time. The content is passed by value, so a row may alter
    // it freely.
    Bytes (*changed)(FileVariant form, FileDescription content);
    std::optional<std::size_t> keptCases;  // none: skipped, nothing written
  };
  const std::vector<Case> cases = {
      {"cut inside its names",
       [](FileVariant form, FileDescription content) {
         Bytes bytes = headerBytes(form, content);
         bytes.erase(bytes.end() - 5, bytes.end());
         return bytes;
       },
       std::nullopt},
      {"emptied", [](FileVariant, FileDescription) { return Bytes{}; }, std::nullopt},
      {"precision 3",
       [](FileVariant form, FileDescription content) {
         content.precision = 3;
         return formBytes(form, content);
       },
       std::nullopt},
      {"replaced by the other form",
       [](FileVariant form, FileDescription content) {
         return formBytes(form == FileVariant::pc ? FileVariant::mac : FileVariant::pc, content);
       },
       std::nullopt},
      {"replaced by garbage", [](FileVariant, FileDescription) { return Bytes(300, 0x55); }, std::nullopt},
      {"cut inside its third case",
       [](FileVariant form, FileDescription content) {
         Bytes bytes = firstCases(form, content, 2, false);
         Bytes third = caseBytes(form, content, content.cases[2]);
         // Two whole cases and five bytes of the third. The header is still valid, so the file is
         // cut to two cases rather than skipped.
         bytes.insert(bytes.end(), third.begin(), third.begin() + 5);
         return bytes;
       },
       2},
  };
  FileDescription a = sampleFile(2, 3), b = sampleFile(1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    putSource("A.VTB", a);
    putSource("B.VTB", b);
    add(asked('N'));
    add(asked('C'));
    add(typedLine("\\OUT"));
    add(typedLine(""));
    // Runs while the table is on screen, after the validity pass has accepted the original file.
    // The references it captures stay valid because the session runs within the same round of the
    // loop.
    beforeNextKey([&] { put("A.VTB", c.changed(source(), a)); });
    add(asked(' '));
    std::size_t summaryKey = nextKey();
    add(asked(' '));

    EXPECT_EQ(runSession(), std::nullopt);

    if (c.keptCases) {
      EXPECT_EQ(contents("OUT/A.VTB"), translatedFirst(a, *c.keptCases, target() == FileVariant::pc));
      EXPECT_EQ(noticeRow(screenAt(summaryKey), 0),
                notice("A.VTB ends inside a case: " + std::to_string(*c.keptCases) + " whole cases were written."));
    } else {
      EXPECT_FALSE(exists("OUT/A.VTB"));
      EXPECT_EQ(noticeRow(screenAt(summaryKey), 0),
                notice("Skipped A.VTB: its header has changed and is no longer valid."));
    }
    EXPECT_EQ(contents("A.VTB"), c.changed(source(), a));
    EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
  }
}

TEST_P(TransferTest, SourceEndingInsideACaseKeepsItsWholeCases) {
  FileDescription a = sampleFile(2, 4);
  Bytes cut = firstCases(source(), a, 3, false);
  Bytes fourth = caseBytes(source(), a, a.cases[3]);
  // Unlike in the test above, the file is short from the start. It still gets through the
  // selection, so the missing bytes come to light only when the cases are read.
  cut.insert(cut.end(), fourth.begin(), fourth.begin() + 9);
  put("A.VTB", cut);
  FileDescription b = sampleFile(1, 2);
  putSource("B.VTB", b);
  answerDialogue('N', "\\OUT");
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  EXPECT_EQ(contents("OUT/A.VTB"), translatedFirst(a, 3, target() == FileVariant::pc));
  EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
  EXPECT_EQ(noticeRow(screenAt(summaryKey), 0), notice("A.VTB ends inside a case: 3 whole cases were written."));
}

// Notices outlast their files; when a fourth comes, the oldest scrolls away.
TEST_P(TransferTest, NoticesOfSeveralFilesStayUpToTheSummary) {
  FileDescription content = sampleFile(2, 1);
  for (std::string name : {"A", "B", "C", "D"}) {
    Bytes bytes = formBytes(source(), content);
    if (source() == FileVariant::pc) bytes.pop_back();  // no trailer: two bytes of a second case instead
    bytes.push_back(0x41);
    bytes.push_back(0x42);
    put(name + ".VTB", bytes);
  }
  answerDialogue('N', "\\OUT");
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  const ScreenShot& summary = screenAt(summaryKey);
  // The four notices come in the order A to D. With three rows to hold them, A's is gone and rows
  // 0, 1 and 2 show B, C and D.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(noticeRow(summary, i), notice(std::string(1, static_cast<char>('B' + i)) +
                                            ".VTB ends inside a case: 1 whole cases were written."));
  // Two edge columns, 20 blanks and the 10 characters of "Reading: D" make 32. Row 9 lies just
  // below the notices and must not move when they scroll.
  EXPECT_EQ(summary.row(9).substr(0, 32), " \xBA" + std::string(20, ' ') + "Reading: D");
}

// The overwrite warning wipes the progress screen; the notices come back
// with it.
TEST_P(TransferTest, NoticesSurviveTheOverwriteWarning) {
  FileDescription a = sampleFile(2, 2), b = sampleFile(1, 2);
  Bytes cut = firstCases(source(), a, 1, false);
  cut.push_back(0x41);
  cut.push_back(0x42);  // two bytes of a second case
  put("A.VTB", cut);
  putSource("B.VTB", b);
  makeHostDirectory("OUT");
  put("OUT/B.VTB", {1});
  answerDialogue('Y', "\\OUT");
  // Answers the overwrite question for B.VTB, and the next key leaves the warning. A.VTB has no
  // old destination, so its notice is already on the screen when the warning wipes it.
  add(asked('Y'));
  add(asked(' '));
  std::size_t summaryKey = nextKey();
  add(asked(' '));

  EXPECT_EQ(runSession(), std::nullopt);

  EXPECT_EQ(contents("OUT/B.VTB"), translated(b));
  EXPECT_EQ(noticeRow(screenAt(summaryKey), 0), notice("A.VTB ends inside a case: 1 whole cases were written."));
}

// A Mac-form source of no variables has cases of no bytes, so it has no
// cases at all, whatever follows its header.
TEST_F(SessionTest, MacSourceWithoutVariablesGivesTheHeaderAndTheTrailer) {
  // A reader that went on until the bytes ran out would never finish, since each case takes none.
  // The lengths 0, 1 and 7 must all give the same destination.
  for (std::size_t extra : {0, 1, 7}) {
    SCOPED_TRACE("bytes after the header: " + std::to_string(extra));
    startAfresh();
    FileDescription content;
    Bytes bytes = macHeaderBytes(content);
    bytes.resize(bytes.size() + extra, 0x55);
    put("NOVARS.VTB", bytes);
    answerDialogue('N', "\\OUT");
    add(asked(' '));

    EXPECT_EQ(run(FileVariant::mac, FileVariant::pc), std::nullopt);

    EXPECT_EQ(contents("OUT/NOVARS.VTB"), pcBytes(content));
    EXPECT_TRUE(input.exhausted());
  }
}

TEST(DestinationPath, JoinsDriveDirectoryAndName) {
  struct Case {
    char drive;
    std::string directory;
    std::string name;
    std::string path;
  };
  // The root directory already ends in a backslash and must not get a second one. A directory
  // without a leading backslash stays relative to the drive's current directory, as in
  // C:OUT\A.VTB.
  const std::vector<Case> cases = {
      {'C', "\\XFERFILE", "MYFILE.VTB", "C:\\XFERFILE\\MYFILE.VTB"},
      {'A', "\\", "MYFILE.VTB", "A:\\MYFILE.VTB"},
      {'C', "OUT", "A.VTB", "C:OUT\\A.VTB"},
      {'Z', "\\A\\B", "X", "Z:\\A\\B\\X"},
  };
  for (const Case& c : cases) {
    TransferSettings settings;
    settings.destinationDrive = c.drive;
    settings.destinationDirectory = c.directory;
    EXPECT_EQ(destinationPathFor(settings, c.name), c.path);
  }
}

}  // namespace
}  // namespace tramo::test
