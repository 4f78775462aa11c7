/*
 * Checks the screen shown while files are translated: its frame and counters, the dialogue that
 * stops a file or the session, and the notices. drawProgressScreen comes first, because it sets
 * the window in which the other functions place their text, and each of them changes only its own
 * rows of what is already there. Tests read the result through screen(), which carries out put-off
 * drawing, or through the shots recorded while a key was asked for.
 */
#include "session/progress.h"

#include <gtest/gtest.h>

#include "session/session_fixture.h"

namespace tramo::test {
namespace {

// Screen positions are window positions plus 3 in both directions.
std::string windowText(const ScreenShot& shot, int column, int row, std::size_t length) {
  return at(shot, column + 3, row + 3, length);
}

struct ProgressTest : SessionTest {
  void SetUp() override { drawProgressScreen(console, 7); }
  // What the terminal would show now: drawings put off are drawn first.
  ScreenShot screen() {
    drawDeferred(console);
    return shoot(console);
  }
};

TEST_F(ProgressTest, DrawsTheFrameAndTheLabelsOnly) {
  ScreenShot shot = screen();
  std::vector<std::string> expected(25, "");
  // Index 0 between the borders is screen column 3, so the column passed in is the same number as
  // the window column.
  auto inside = [](int column, const std::string& text) {
    std::string row(75, ' ');
    row.replace(static_cast<std::size_t>(column), text.size(), text);  // window column 1 is screen column 4
    return " \xBA" + row + "\xBA";
  };
  expected[1] = " \xC9" + std::string(75, '\xCD') + "\xBB";
  for (int row = 3; row <= 22; ++row) expected[static_cast<std::size_t>(row - 1)] = inside(1, "");
  // The index into expected is the window row plus 2: FILES TO DO is in window row 1, Case Number
  // in row 9.
  expected[3] = inside(1, "FILES TO DO:  7");
  expected[4] = inside(1, "FILES DONE :");
  expected[11] = inside(20, "Case Number:");
  expected[12] = inside(20, "Percent complete:");
  // Index 54 counts the blank and the border in front, so this is screen column 55 and window
  // column 52, two blanks after the number field in columns 45 to 49.
  expected[12].replace(54, 1, "%");
  expected[14] = inside(20, "Press any key to stop.");
  expected[22] = " \xC8" + std::string(75, '\xCD') + "\xBC";
  for (std::size_t row = 0; row < 25; ++row) EXPECT_EQ(shot.rows[row], expected[row]) << "row " << row + 1;
  EXPECT_TRUE(shot.cursorHidden);
  EXPECT_EQ(console.windowLeft, 4);
  EXPECT_EQ(console.windowTop, 4);
  EXPECT_EQ(console.windowRight, 76);
  EXPECT_EQ(console.windowBottom, 21);
}

TEST_F(ProgressTest, ShowsTheFileAndItsCases) {
  showFileStart(console, 0);
  showFileNames(console, "MYFILE.VTB", "C:\\XFERFILE\\MYFILE.VTB");
  showCaseProgress(console, 1, 300, 1200);
  ScreenShot shot = screen();
  EXPECT_EQ(windowText(shot, 1, 2, 16), "FILES DONE :  0 ");
  EXPECT_EQ(windowText(shot, 20, 6, 20), "Reading: MYFILE.VTB ");
  EXPECT_EQ(windowText(shot, 20, 7, 32), "Writing: C:\\XFERFILE\\MYFILE.VTB ");
  EXPECT_EQ(windowText(shot, 20, 9, 31), "Case Number:                 1 ");
  EXPECT_EQ(windowText(shot, 20, 10, 33), "Percent complete:           25  %");

  // The percent counts the bytes before a case, so the last case need not bring it to 100.
  // showFileFinished writes the 100 itself, here over 25.
  showFileFinished(console);
  EXPECT_EQ(windowText(screen(), 45, 10, 8), "  100  %");

  // The next file blanks the names but not the case fields.
  showFileStart(console, 1);
  shot = screen();
  EXPECT_EQ(windowText(shot, 15, 2, 2), "1 ");
  EXPECT_EQ(windowText(shot, 20, 6, 50), "Reading:" + std::string(42, ' '));
  EXPECT_EQ(windowText(shot, 20, 7, 50), "Writing:" + std::string(42, ' '));
  EXPECT_EQ(windowText(shot, 45, 9, 5), "    1");
  EXPECT_EQ(windowText(shot, 45, 10, 5), "  100");
}

TEST_F(ProgressTest, PercentIsTheShareOfBytesBeforeTheCase) {
  struct Case {
    std::int64_t position;
    std::int64_t size;
    std::string shown;
  };
  // Because of the rounding, 199 of 200 shows 100 before the file is finished. The last row needs
  // 64-bit positions: 8,589,934,592 is 2 to the 33rd power, beyond any 32-bit number.
  const std::vector<Case> cases = {
      {0, 10, "    0"},
      {25, 100, "   25"},
      {1, 8, "   13"},  // 12.5: a half rounds away from zero
      {3, 8, "   38"},
      {1, 3, "   33"},
      {2, 3, "   67"},
      {99, 100, "   99"},
      {199, 200, "  100"},  // 99.5
      {3'000'000'000, 4'000'000'000, "   75"},
      {6'442'450'944, 8'589'934'592, "   75"},  // 6 GiB of 8
  };
  for (const Case& c : cases) {
    showCaseProgress(console, 2, c.position, c.size);
    EXPECT_EQ(windowText(screen(), 45, 10, 5), c.shown) << c.position << " of " << c.size;
  }
}

TEST_F(ProgressTest, CaseNumbersOfMoreThanFiveDigitsExtendToTheRight) {
  struct Case {
    std::int64_t caseNumber;
    std::string shown;
  };
  // The number is set to the right in columns 45 to 49. A longer one still starts in column 45, so
  // ten digits reach column 54.
  for (const Case& c :
       std::vector<Case>{{7, "    7 "}, {99999, "99999 "}, {123456, "123456"}, {3'000'000'000, "3000000000"}}) {
    showCaseProgress(console, c.caseNumber, 0, 10);
    EXPECT_EQ(windowText(screen(), 45, 9, c.shown.size()), c.shown);
  }
}

// The key that opened the dialogue is its first answer; keys are typed ahead
// of it or given when asked.
TEST_F(ProgressTest, StopDialogueAnswers) {
  struct Case {
    std::string label;
    std::vector<ScriptKey> keys;
    AfterCase answer;
  };
  // The first key both opens the dialogue and may answer it: N alone ends it, while x only brings
  // up the question. Once Y is given there is no way back, since N is ignored at T/S. In the last
  // row the 0 opens the question, 0x59 counts as Y, and T is then asked for.
  const std::vector<Case> cases = {
      {"N", {key('N')}, AfterCase::keepGoing},
      {"n", {key('n')}, AfterCase::keepGoing},
      {"another key only opens the question", {key('x'), asked('Q'), asked('n')}, AfterCase::keepGoing},
      {"Y T", {key('Y'), asked('T')}, AfterCase::stopFile},
      {"y t typed ahead", {key('y'), key('t')}, AfterCase::stopFile},
      {"Y S", {key('Y'), asked('S')}, AfterCase::stopSession},
      {"Y, N and others are ignored at T/S",
       {key('Y'), asked('Y'), asked('N'), asked('x'), asked('s')},
       AfterCase::stopSession},
      {"an extended key: its codes are judged one by one", {key(0), key(0x59), asked('t')}, AfterCase::stopFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    // Each row starts over, so the frame and the window have to be set up again before the
    // dialogue writes into them.
    drawProgressScreen(console, 1);
    add(c.keys);
    ASSERT_TRUE(keyWaiting(console));

    EXPECT_EQ(askStopRequest(console), c.answer);

    EXPECT_TRUE(input.exhausted());
    EXPECT_FALSE(keyWaiting(console));
    ScreenShot shot = screen();
    for (const auto& [index, asking] : input.screens) EXPECT_FALSE(asking.cursorHidden);
    // Going on puts back the label and hides the cursor. Stopping blanks the row and leaves a
    // visible cursor at the start of row 13, just above the rows 14 to 18 that the truncation
    // notice uses.
    if (c.answer == AfterCase::keepGoing) {
      EXPECT_EQ(windowText(shot, 20, 12, 40), "Press any key to stop." + std::string(18, ' '));
      EXPECT_TRUE(shot.cursorHidden);
    } else {
      EXPECT_EQ(windowText(shot, 1, 12, 73), std::string(73, ' '));
      EXPECT_FALSE(shot.cursorHidden);
      EXPECT_EQ(cursorColumn(console), 1);
      EXPECT_EQ(cursorRow(console), 13);
    }
  }
}

TEST_F(ProgressTest, QuestionsAsTheyWait) {
  add(key('x'));
  std::size_t yesNo = nextKey();
  add(asked('y'));
  std::size_t thisOrSession = nextKey();
  add(asked('t'));
  ASSERT_TRUE(keyWaiting(console));

  EXPECT_EQ(askStopRequest(console), AfterCase::stopFile);

  // The 12 characters of the question are followed by blanks because the label it replaces, "Press
  // any key to stop.", has 22; without them its tail would remain.
  EXPECT_EQ(windowText(screenAt(yesNo), 20, 12, 23), "Stop? (Y/N):           ");
  EXPECT_EQ(windowText(screenAt(thisOrSession), 20, 12, 36), "(T)his file or (S)ession? (T/S):    ");
}

TEST_F(ProgressTest, TruncationNoticeWaitsForAKeyAndBlanksItself) {
  add(key('Y'));
  add(key('T'));
  ASSERT_TRUE(keyWaiting(console));
  ASSERT_EQ(askStopRequest(console), AfterCase::stopFile);
  // Taken after the dialogue has blanked its row, so the comparison at the end shows that the
  // notice clears its own rows and changes no others.
  ScreenShot before = screen();
  std::size_t noticeKey = nextKey();
  add(extendedKey(0x3B, whenAsked));  // F1: only its first code is taken

  showTruncationNotice(console, 40'000);  // more than a 16-bit count holds

  const ScreenShot& shown = screenAt(noticeKey);
  EXPECT_EQ(windowText(shown, 1, 14, 73), std::string(73, ' '));
  EXPECT_EQ(windowText(shown, 1, 15, 37), "Destination file has been truncated. ");
  EXPECT_EQ(windowText(shown, 1, 16, 38), "Only 40000 cases have been processed. ");
  EXPECT_EQ(windowText(shown, 1, 17, 73), std::string(73, ' '));
  EXPECT_EQ(windowText(shown, 1, 18, 17), "Press any key... ");
  EXPECT_EQ(screen().rows, before.rows);
  ASSERT_TRUE(keyWaiting(console));
  EXPECT_EQ(readKey(console), 0x3B);
}

TEST_F(ProgressTest, SessionDoneShowsTheSummaryAndTakesAKey) {
  showFileStart(console, 3);
  std::size_t doneKey = nextKey();
  add(asked('q'));

  showSessionDone(console, 7);

  const ScreenShot& shot = screenAt(doneKey);
  EXPECT_EQ(windowText(shot, 1, 2, 16), "FILES DONE :  7 ");
  // The blanks around DONE! cover columns 20 to 43, and with them the whole label about stopping,
  // which ends in column 41.
  EXPECT_EQ(windowText(shot, 20, 12, 24), "          DONE!         ");
  EXPECT_EQ(windowText(shot, 1, 18, 29), "Press any key to continue... ");
  EXPECT_FALSE(shot.cursorHidden);
  EXPECT_FALSE(keyWaiting(console));
}

// A notice longer than a row goes on in the next, indented, cut where a
// word ends (or, for one word longer than a row, where the row ends).
TEST_F(ProgressTest, NoticesKeepTheLastThreeRowsAndSurviveARedraw) {
  ProgressNotices notices;
  showNotice(console, notices, "first");
  // A row takes 72 characters and leaves column 73 blank. 60 letters and " and some" make 69; "
  // words" would make 75, so the break comes before it. The 80 letters further down have no word
  // end and split into 72 and 8.
  showNotice(console, notices, std::string(60, 'w') + " and some words after it");
  EXPECT_EQ(windowText(screen(), 1, 3, 73), "first" + std::string(68, ' '));
  EXPECT_EQ(windowText(screen(), 1, 4, 73), std::string(60, 'w') + " and some    ");
  EXPECT_EQ(windowText(screen(), 1, 5, 73), "  words after it" + std::string(57, ' '));
  showNotice(console, notices, std::string(80, 'x'));
  showNotice(console, notices, "fourth");

  // The texts are kept in notices, not read back from the screen, so they can be drawn again once
  // the frame is there. Six rows were shown in all, and the last three remain.
  drawProgressScreen(console, 7);
  redrawNotices(console, notices);

  ScreenShot shot = screen();
  EXPECT_EQ(windowText(shot, 1, 3, 73), std::string(72, 'x') + " ");
  EXPECT_EQ(windowText(shot, 1, 4, 73), "  xxxxxxxx" + std::string(63, ' '));
  EXPECT_EQ(windowText(shot, 1, 5, 73), "fourth" + std::string(67, ' '));
  EXPECT_EQ(windowText(shot, 1, 6, 19), "                   ");  // the row of the names stays free
}

}  // namespace
}  // namespace tramo::test
