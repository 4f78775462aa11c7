// The progress screen of a transfer: the file counts, the names of the file
// being read and written, the case number and percent complete, the stop
// dialogue, the truncation notice, notices about files that could not be
// translated in full, and the summary.
//
// Positions are those of the progress window, screen (4,4) to (76,21).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/translate_file.h"
#include "platform/terminal/console.h"

namespace tramo {

// Draws the whole screen afresh; leaves the progress window active and the
// cursor hidden. Values are not drawn: they stay blank until written.
void drawProgressScreen(Console& console, int filesToDo);
// At the start of each file: the count of files done, the old names blanked.
void showFileStart(Console& console, int filesDone);
void showFileNames(Console& console, std::string_view sourceName, std::string_view destinationPath);
// Draws the case number and the percent complete now (see showCaseProgress).
void drawCaseProgress(Console& console, const CaseProgress& progress);
// Before each case; position is the source position before the case is
// read. The fields are drawn when the screen is next
// used or shown, with the latest values: within a file the case number only
// grows, so a later drawing covers all an earlier one wrote.
inline void showCaseProgress(Console& console, std::int64_t caseNumber, std::int64_t position,
                             std::int64_t sourceSize) {
  deferDrawing(console, drawCaseProgress, CaseProgress{caseNumber, position, sourceSize});
}
// When a file's data loop has ended: the percent field reads 100.
void showFileFinished(Console& console);
// Called only when a key waits; that key is the first answer.
[[nodiscard]] AfterCase askStopRequest(Console& console);
// Right after a stopFile answer; waits for a key, then blanks itself.
void showTruncationNotice(Console& console, std::int64_t casesProcessed);
// The summary; returns after a key press.
void showSessionDone(Console& console, int filesDone);

// Notices about files that were skipped or ended early, the newest last.
// They stand in window rows 3 to 5, between the file counts and the file
// names: rows 13 to 18 belong to the stop dialogue and the truncation
// notice. They stay up to the end of the session, because the file they
// are about may take no time at all and the next file would wipe a
// notice that lived only as long as its file; when a fourth row is
// needed, the oldest scrolls away. A notice longer than a row takes the
// rows below it too.
inline constexpr int firstNoticeRow = 3;
inline constexpr int noticeRows = 3;
inline constexpr int noticeWidth = 72;  // one short of the window, so no write wraps

struct ProgressNotices {
  std::array<std::string, noticeRows> lines;
  int count = 0;
};

void showNotice(Console& console, ProgressNotices& notices, std::string_view text);
// After drawProgressScreen has wiped them.
void redrawNotices(Console& console, const ProgressNotices& notices);

}  // namespace tramo
