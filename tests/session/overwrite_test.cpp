/*
 * Checks the two questions about overwriting, one at the start of a session and one for a single
 * file, and the test for whether a file is there. The question tests script their keys first, then
 * make the call, then compare its result and the screens recorded while keys were asked for. A
 * key's index must be taken with nextKey() before the key is added, since screenAt() finds the
 * screen by it.
 */
#include "session/overwrite.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "session/session_fixture.h"

namespace tramo::test {
namespace {

// The opening question's screen, as it waits for its key.
void expectQuestionScreen(const ScreenShot& shot) {
  EXPECT_EQ(shot.row(2), " \xC9" + std::string(75, '\xCD') + "\xBB");
  // The box is 75 columns wide between its borders, here 4 blanks, 60 characters of text and 11
  // blanks, so new wording needs new padding.
  EXPECT_EQ(shot.row(4),
            " \xBA    Do you want to be prompted before a file will be overwritten" + std::string(11, ' ') + "\xBA");
  EXPECT_EQ(at(shot, 7, 5, 21), "by a translated file?");
  EXPECT_EQ(at(shot, 7, 6, 40), std::string(40, ' '));
  EXPECT_EQ(at(shot, 7, 7, 38), "Enter Y or N (or Esc to start over):  ");
  EXPECT_EQ(shot.row(17), " \xC8" + std::string(75, '\xCD') + "\xBC");
  EXPECT_EQ(shot.row(18), "");
  EXPECT_FALSE(shot.cursorHidden);
}

TEST_F(SessionTest, PromptBeforeOverwriteAcceptsYNAndEscOnly) {
  struct Case {
    std::string label;
    std::vector<ScriptKey> keys;
    bool before;  // promptBeforeOverwrite on entry
    bool prompt;
    bool startOver;
    int questionsShown;
  };
  // questionsShown equals the number of asked() keys in a row, as a key typed ahead is read
  // without a new screen. A key waiting behind Esc cancels the start over, so Esc and then y
  // counts as Y. An extended key comes as 0 and a scan code that is judged as a character: 0x59 is
  // Y, while 0x3B and 0x48 are a semicolon and H, which answer nothing.
  const std::vector<Case> cases = {
      {"y", {asked('y')}, false, true, false, 1},
      {"Y", {asked('Y')}, false, true, false, 1},
      {"n", {asked('n')}, true, false, false, 1},
      {"N", {asked('N')}, true, false, false, 1},
      {"Esc keeps the old value", {asked(keyEsc)}, true, true, true, 1},
      {"Esc keeps the old value off", {asked(keyEsc)}, false, false, true, 1},
      {"others redraw", {asked('1'), asked(keyEnter), asked(' '), asked('Q'), asked('n')}, true, false, false, 5},
      {"Esc with a key typed ahead", {asked(keyEsc), key('y')}, false, true, false, 1},
      {"Shift-F6 gives Y", {asked(0), key(0x59)}, false, true, false, 1},
      {"F1 and an arrow answer nothing", {asked(0), key(0x3B), asked(0), key(0x48), asked('N')}, true, false, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    add(c.keys);
    TransferSettings settings;
    settings.promptBeforeOverwrite = c.before;
    // Starts as the opposite of what the row expects, so a call that never sets it fails.
    bool startOver = !c.startOver;

    askPromptBeforeOverwrite(console, settings, startOver);

    EXPECT_EQ(settings.promptBeforeOverwrite, c.prompt);
    EXPECT_EQ(startOver, c.startOver);
    EXPECT_TRUE(input.exhausted());
    EXPECT_EQ(static_cast<int>(input.screens.size()), c.questionsShown);
    for (const auto& [index, shot] : input.screens) expectQuestionScreen(shot);
    EXPECT_EQ(console.windowLeft, 1);
    EXPECT_EQ(console.windowBottom, 25);
  }
}

// The warning runs in the progress window that the driver has cleared.
struct WarningTest : SessionTest {
  // Columns 4 to 76 give rows of 73 characters; the question, in the window's third row, is in
  // screen row 6.
  void SetUp() override {
    makeHostDirectory("OUT");
    put("OUT/A.VTB", {1, 2, 3});
    setWindow(console, 4, 4, 76, 21);
  }
};

TEST_F(WarningTest, AcceptsYAndNOnlyAndEchoesTheAnswer) {
  struct Case {
    std::vector<ScriptKey> keys;  // up to the answer
    bool overwrite;
  };
  const std::vector<Case> cases = {
      {{asked('y')}, true},
      {{asked('Y')}, true},
      {{asked('n')}, false},
      {{asked(keyEsc), asked('1'), asked(keyEnter), asked('N')}, false},
      {{asked('q'), asked('t'), asked('y')}, true},
  };
  for (const Case& c : cases) {
    // A fresh script starts the key indexes at 0 again, while the console is kept; that is why
    // each round ends by clearing the window.
    input = RecordingKeys{};
    add(c.keys);
    std::size_t leaveKey = nextKey();
    add(asked(' '));

    EXPECT_EQ(confirmOverwrite(console, dos, "C:\\OUT\\A.VTB"), c.overwrite);

    EXPECT_TRUE(input.exhausted());
    const ScreenShot& asking = screenAt(0);
    EXPECT_EQ(at(asking, 4, 4, 73), std::string(73, ' '));
    EXPECT_EQ(at(asking, 4, 5, 19), "   *** WARNING *** ");
    EXPECT_EQ(at(asking, 4, 6, 42), "   C:\\OUT\\A.VTB exists. Overwrite? Y/N:   ");
    const ScreenShot& answered = screenAt(leaveKey);
    // The echo is in upper case even for a typed y or n, and ignored keys such as Esc leave no
    // trace.
    EXPECT_EQ(at(answered, 4, 6, 42),
              std::string("   C:\\OUT\\A.VTB exists. Overwrite? Y/N: ") + (c.overwrite ? "Y" : "N") + " ");
    EXPECT_EQ(at(answered, 4, 7, 73), std::string(73, ' '));
    EXPECT_EQ(at(answered, 4, 8, 32), "   Press any key to continue... ");
    clearWindow(console);
  }
}

TEST_F(WarningTest, PressAnyKeyTakesOnlyTheFirstCodeOfAnExtendedKey) {
  add(asked('y'));
  add(extendedKey(0x3B, whenAsked));  // F1 leaves the warning

  EXPECT_TRUE(confirmOverwrite(console, dos, "C:\\OUT\\A.VTB"));

  // The scan code waits for the next key check, between cases.
  ASSERT_TRUE(keyWaiting(console));
  EXPECT_EQ(readKey(console), 0x3B);
}

// 3 blanks, 45 characters of path and 25 of question make 73, the whole row. The N therefore lands
// at the start of row 7, and the line asking for a key moves from row 8 to row 9.
TEST_F(WarningTest, PathOf45CharactersFillsTheRowAndTheEchoWraps) {
  makeHostDirectory("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD");
  put("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/ABCDEF", {1});
  const std::string path = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\ABCDEF";
  ASSERT_EQ(path.size(), 45u);
  add(asked('n'));
  add(asked(' '));

  EXPECT_FALSE(confirmOverwrite(console, dos, path));

  ScreenShot shot = shoot(console);
  EXPECT_EQ(at(shot, 4, 6, 73), "   " + path + " exists. Overwrite? Y/N: ");
  EXPECT_EQ(at(shot, 4, 7, 2), "N ");
  EXPECT_EQ(at(shot, 4, 9, 31), "   Press any key to continue...");
}

// No key is scripted, because the call must return before it draws or waits. An answer of N also
// gives false, so the result alone does not tell the two apart.
TEST_F(WarningTest, FileThatIsGoneIsNotAskedAbout) {
  EXPECT_FALSE(confirmOverwrite(console, dos, "C:\\OUT\\GONE.VTB"));
  EXPECT_FALSE(confirmOverwrite(console, dos, ""));
  EXPECT_EQ(shoot(console).rows, std::vector<std::string>(25, ""));
}

TEST_F(SessionTest, FileExistsForFilesThatAreThere) {
  makeHostDirectory("OUT");
  put("OUT/A.VTB", {1});
  put("OUT/long name.vtb", {1});
  EXPECT_TRUE(fileExists(dos, "C:\\OUT\\A.VTB"));
  EXPECT_TRUE(fileExists(dos, "c:\\out\\a.vtb"));
  EXPECT_TRUE(fileExists(dos, "C:\\OUT\\" + aliasOf("long name.vtb")));
  EXPECT_FALSE(fileExists(dos, "C:\\OUT\\B.VTB"));
  EXPECT_FALSE(fileExists(dos, "C:\\NONE\\A.VTB"));
  EXPECT_FALSE(fileExists(dos, "C:\\OUT"));  // a directory
  EXPECT_FALSE(fileExists(dos, "Q:\\A.VTB"));
  // A file that is there but fails to open (no free handle) is there all
  // the same: taken for absent it would be replaced without a question.
  struct Row {
    const char* path;
    bool there;
  };
  useHost(dos, faults);
  for (const Row& row : {Row{"C:\\OUT\\A.VTB", true}, Row{"C:\\OUT\\B.VTB", false}}) {
    // The index is the number of opens made so far, so the fault hits the next one. Both rows must
    // use it up, which shows that the answer stays right although the open failed.
    faults.plan = {.armed = true,
                   .op = DosOp::open,
                   .callIndex = faults.calls.byOp[static_cast<int>(DosOp::open)],
                   .hostError = EMFILE};
    EXPECT_EQ(fileExists(dos, row.path), row.there) << row.path;
    EXPECT_FALSE(faults.plan.armed) << row.path;
    EXPECT_EQ(ioResult(dos), 0);
  }
  // Each test closes its file again: far more tests than file handles.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(fileExists(dos, "C:\\OUT\\A.VTB")) << "test " << i;
  EXPECT_EQ(ioResult(dos), 0);
}

}  // namespace
}  // namespace tramo::test
