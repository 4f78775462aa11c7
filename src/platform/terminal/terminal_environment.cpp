// The terminal's surroundings: its size, its type, a multiplexer around it,
// and the clock that paces the refreshes of a busy program.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_internal.h"

namespace tramo {

namespace terminal_internal {

Size kernelSize() {
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

bool sizeFromEnvironment() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0;
  };
  return set("LINES") && set("COLUMNS");
}

std::string typeName() {
  const char* type = std::getenv("TERM");
  return type ? type : "";
}

// Why a terminal cannot be drawn on, in words that name TERM.
std::runtime_error unusableTerminal(const std::string& reason) {
  return std::runtime_error("cannot use the terminal type \"" + typeName() + "\" (" + reason +
                            "); TRAMO needs a terminal that can place its cursor: set TERM to the type of your "
                            "terminal, such as xterm-256color");
}

}  // namespace terminal_internal

using namespace terminal_internal;

bool insideMultiplexer() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value;
  };
  std::string type = typeName();
  return set("TMUX") || set("STY") || type.starts_with("screen") || type.starts_with("tmux");
}

void RefreshThrottle::restart() { clock_gettime(CLOCK_MONOTONIC_COARSE, &last); }

bool RefreshThrottle::due() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return dueAt(now);
}

bool RefreshThrottle::dueAt(const timespec& now) const {
  long elapsed = (now.tv_sec - last.tv_sec) * 1'000'000'000L + (now.tv_nsec - last.tv_nsec);
  return elapsed >= intervalNanoseconds;
}

}  // namespace tramo
