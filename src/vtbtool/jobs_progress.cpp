/*
 * Keeps one terminal line up to date while several jobs run. Jobs only add to two atomic counters;
 * the drawing thread alone reads them into a line and takes it away. The sizes are read without a
 * lock, so the set-up has to come before the jobs start.
 */
#include "vtbtool/jobs_progress.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tramo {

namespace {

std::string megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, bytes < 10e6 ? "%.1f MB" : "%.0f MB", bytes / 1e6);
  return text;
}

}  // namespace

void JobsProgress::finished(std::size_t item) {
  if (!err) return;
  // Added before `done`, which draw loads first, so the bytes shown include those of every file
  // counted.
  bytes += item < sizes.size() ? sizes[item] : 0;
  ++done;
}

void JobsProgress::draw() {
  if (!err) return;
  const std::size_t now = done.load();
  const auto when = std::chrono::steady_clock::now();
  const bool all = now == sizes.size();
  // After clear the line is drawn again even if the count is unchanged.
  if (now == drawnDone && shown) return;
  if (!all && shown && when - last < std::chrono::milliseconds(100)) return;
  last = when;
  drawnDone = now;
  const double seconds = std::chrono::duration<double>(when - start).count();
  const double read = static_cast<double>(bytes.load());
  std::string line = std::to_string(now) + " of " + std::to_string(sizes.size()) + " files, " + megabytes(read) +
                     " of " + megabytes(static_cast<double>(totalBytes));
  if (seconds > 0) line += ", " + megabytes(read / seconds) + "/s";
  // Padded and cut to 60 columns, so a shorter line covers a longer one and clear can blank it.
  std::fprintf(err, "\r%-60.60s", line.c_str());
  std::fflush(err);
  shown = true;
}

void JobsProgress::clear() {
  if (!err || !shown) return;
  std::fprintf(err, "\r%60s\r", "");
  std::fflush(err);
  shown = false;
}

void setUpJobsProgress(const Tool& tool, const std::vector<std::string>& files, JobsProgress& progress) {
  // `err` stays null here, which turns the other methods into no-ops.
  if (tool.quiet || !tool.err || ::isatty(fileno(tool.err)) == 0) return;
  progress.err = tool.err;
  for (const auto& file : files) {
    struct stat info {};
    const std::int64_t size =
        file != "-" && ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
    progress.sizes.push_back(size);
    progress.totalBytes += size;
  }
}

}  // namespace tramo
