/*
 * Paints the progress window of a transfer at fixed positions and asks whether to stop it.
 * drawProgressScreen opens the window and writes the labels; the other functions move the cursor
 * to single fields and rely on that window still being active. The stop row is shared by the hint,
 * the stop questions and the closing message, each of which has to cover what stood there. Notices
 * are kept in the caller's ProgressNotices, so that redrawNotices can paint them again.
 */
#include "session/progress.h"

#include <algorithm>
#include <utility>

#include "screen/screen.h"

namespace tramo {

namespace {

constexpr int valueColumn = 45;  // case number and percent, 5 columns each
constexpr int labelColumn = 20;  // labels, the names and the stop dialogue
constexpr int nameColumn = 29;   // where the two names begin
constexpr int stopRow = 12;

void writeBlanks(Console& console, int count) {
  for (int i = 0; i < count; ++i) writeText(console, ' ');
}

void writeStopHint(Console& console) {
  moveCursor(console, labelColumn, stopRow);
  writeText(console, "Press any key to stop.");
}

// Reads keys until one is either of two letters, in either case; every
// other key is dropped without an echo.
char readOneOf(Console& console, char first, char second) {
  for (;;) {
    char key = toUpper(static_cast<char>(readKey(console)));
    if (key == first || key == second) return key;
  }
}

void writeNoticeRow(Console& console, int index, std::string_view text) {
  moveCursor(console, 1, firstNoticeRow + index);
  writeText(console, text.substr(0, noticeWidth));
  // Blanks fill the rest of the row, so that a short notice wipes a longer one that stood there.
  writeBlanks(console, noticeWidth - static_cast<int>(std::min<std::size_t>(text.size(), noticeWidth)));
}

}  // namespace

void drawProgressScreen(Console& console, int filesToDo) {
  setCursorHidden(console, true);
  openFramedScreen(console, {2, 2, 78, 23}, {4, 4, 76, 21});

  writeText(console, "FILES TO DO:  ");
  writeText(console, filesToDo);
  endLine(console);
  writeTextLine(console, "FILES DONE :  ");
  moveCursor(console, labelColumn, 9);
  writeText(console, "Case Number: ");
  moveCursor(console, labelColumn, 10);
  writeText(console, "Percent complete:");
  moveCursor(console, 52, 10);
  writeText(console, "%");
  writeStopHint(console);
}

void showFileStart(Console& console, int filesDone) {
  // Column 15 is the first one after the 14 characters of "FILES DONE :  ".
  moveCursor(console, 15, 2);
  writeText(console, filesDone);
  // Both name fields are blanked because the next names may be shorter than the last ones.
  moveCursor(console, nameColumn, 6);
  writeBlanks(console, 40);
  moveCursor(console, nameColumn, 7);
  writeBlanks(console, 40);
}

void showFileNames(Console& console, std::string_view sourceName, std::string_view destinationPath) {
  // The nine characters of each label, from column 20, bring the name to column 29, the field
  // showFileStart blanks.
  moveCursor(console, labelColumn, 6);
  writeText(console, "Reading: ");
  writeText(console, sourceName);
  moveCursor(console, labelColumn, 7);
  writeText(console, "Writing: ");
  writeText(console, destinationPath);
}

void drawCaseProgress(Console& console, const CaseProgress& progress) {
  moveCursor(console, valueColumn, 9);
  writeText(console, static_cast<long long>(progress.caseNumber), 5);
  moveCursor(console, valueColumn, 10);
  // A share of all the file's bytes, header included, before the case is
  // read: the last case never shows 100.
  double percent = static_cast<double>(progress.position) / static_cast<double>(progress.sourceSize) * 100.0;
  // Right-aligned in columns 45 to 49 without decimals: position 5000 of 20000 bytes shows as 25.
  writeText(console, percent, 5, 0);
}

void showFileFinished(Console& console) {
  // Column 47 puts the three digits at the right end of the five-column percent field.
  moveCursor(console, 47, 10);
  writeText(console, "100");
}

AfterCase askStopRequest(Console& console) {
  setCursorHidden(console, false);
  moveCursor(console, labelColumn, stopRow);
  writeBlanks(console, 22);
  moveCursor(console, labelColumn, stopRow);
  writeText(console, "Stop? (Y/N): ");

  // The key that opened the dialogue is read here as its first answer.
  if (readOneOf(console, 'Y', 'N') == 'N') {
    // No blanking is needed: the 22 characters of the hint cover the 13 of the question, and the
    // key was not echoed.
    writeStopHint(console);
    setCursorHidden(console, true);
    return AfterCase::keepGoing;
  }

  moveCursor(console, labelColumn, stopRow);
  writeBlanks(console, 20);
  endLine(console);
  moveCursor(console, labelColumn, stopRow);
  writeText(console, "(T)his file or (S)ession? (T/S): ");
  char answer = readOneOf(console, 'T', 'S');
  moveCursor(console, labelColumn, stopRow);
  // Forty blanks cover the 33 characters of the second question.
  writeBlanks(console, 40);
  endLine(console);  // the truncation notice starts from here, (1, 13)
  return answer == 'T' ? AfterCase::stopFile : AfterCase::stopSession;
}

void showTruncationNotice(Console& console, std::int64_t casesProcessed) {
  // The starting position is kept so that the notice can be wiped after the key. From row 13, the
  // text stands on rows 15 and 16 and the prompt on row 18, the last row of the window.
  int column = cursorColumn(console);
  int row = cursorRow(console);
  endLine(console);
  endLine(console);
  writeTextLine(console, "Destination file has been truncated.");
  writeText(console, "Only ");
  writeText(console, static_cast<long long>(casesProcessed));
  writeText(console, " cases have been processed.");
  endLine(console);
  endLine(console);
  writeText(console, "Press any key...");
  readKey(console);

  moveCursor(console, column, row);
  // The same line ends as above lead back to the rows written, so the two sequences must be
  // changed together.
  endLine(console);
  endLine(console);
  writeBlanks(console, 40);
  endLine(console);
  writeBlanks(console, 40);
  endLine(console);
  endLine(console);
  writeBlanks(console, 30);
}

void showSessionDone(Console& console, int filesDone) {
  setCursorHidden(console, false);
  moveCursor(console, 15, 2);
  writeText(console, filesDone);
  moveCursor(console, labelColumn, stopRow);
  // One blank more than the stop hint needs, so none of it remains beside the shorter word.
  writeBlanks(console, 23);
  moveCursor(console, labelColumn, stopRow);
  writeText(console, "DONE!", 15);
  moveCursor(console, 1, 18);
  writeText(console, "Press any key to continue...");
  readKey(console);
}

void showNotice(Console& console, ProgressNotices& notices, std::string_view text) {
  // A notice longer than a row goes on in the rows below it, indented, cut
  // where a word ends.
  std::string_view rest = text;
  std::string indent;
  while (!rest.empty()) {
    // Rows after the first lose two columns to the indent.
    const std::size_t room = noticeWidth - indent.size();
    std::size_t cut = rest.size();
    if (cut > room) {
      // The search includes the position just past the row, so a word that exactly fills it stays
      // whole: with room for 10, "abcdefghij klm" is cut at 10. Without a usable blank the word
      // itself is cut, which keeps the loop moving forward.
      cut = rest.rfind(' ', room);
      if (cut == std::string_view::npos || cut == 0) cut = room;
    }
    // When all rows are taken, the oldest line is dropped and the others move up, so the index
    // used below stays within the array.
    if (notices.count == noticeRows) {
      for (int i = 1; i < noticeRows; ++i) notices.lines[i - 1] = std::move(notices.lines[i]);
      --notices.count;
    }
    notices.lines[notices.count++] = indent + std::string(rest.substr(0, cut));
    rest.remove_prefix(cut);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    indent = "  ";
  }
  // All rows are painted again, since scrolling may have moved each of them.
  redrawNotices(console, notices);
}

void redrawNotices(Console& console, const ProgressNotices& notices) {
  for (int i = 0; i < notices.count; ++i) writeNoticeRow(console, i, notices.lines[i]);
}

}  // namespace tramo
