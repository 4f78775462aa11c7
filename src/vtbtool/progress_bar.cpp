/*
 * Redraws a single terminal line in place by starting each write with a carriage return, until
 * clear blanks it.
 */
#include "vtbtool/progress_bar.h"

#include <algorithm>

#include "vtbtool/messages.h"

namespace tramo {

void ProgressBar::draw(std::int64_t position, std::int64_t size) {
  if (!err) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown && now - last < std::chrono::milliseconds(100)) return;
  last = now;
  // The name escaped as in every message, cut at a character to 20 columns.
  const std::string label = paddedToWidth(cutToWidth(shownName(name), 20), 20);
  if (size > 0) {
    // Position 50 of 200 gives 25 percent and 7 of 30 cells; the cap holds when position passes
    // size.
    const int percent = static_cast<int>(std::min<std::int64_t>(100, 100 * position / size));
    const int filled = percent * 30 / 100;
    std::fprintf(err, "\r%s [%.*s%*s] %3d%%", label.c_str(), filled, "##############################", 30 - filled, "",
                 percent);
  } else {
    std::fprintf(err, "\r%s %12lld bytes read", label.c_str(), static_cast<long long>(position));
  }
  std::fflush(err);
  shown = true;
}
void ProgressBar::clear() {
  // The bar takes 58 columns, so 60 spaces cover it.
  if (shown) std::fprintf(err, "\r%60s\r", "");
  shown = false;
}

}  // namespace tramo
