#include "platform/terminal.h"

#include "platform/cp437.h"

// Functions only: ncurses' macros (refresh, clear, erase, timeout, ...) would
// clash with ordinary names.
#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "platform/program_end.h"
#include "platform/signals.h"

// ncurses keeps some allocations for the life of the process by design; a
// sanitizer build should not report them as leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libncursesw.so\nleak:libtinfo.so\n"; }

namespace tramo {

namespace {

constexpr std::size_t cellCount = screenColumns * screenRows;

// How long one blocking read of the terminal lasts while the program waits
// for a key; between reads the signal note is looked at.
constexpr int waitSliceMilliseconds = 50;
// A lone Esc is a key of its own after this long.
constexpr int escapeDelayMilliseconds = 25;

// The extended keys ncurses names, with their DOS scan codes.
struct ExtendedKey {
  int key;
  int scanCode;
};
constexpr ExtendedKey extendedKeys[] = {
    {KEY_UP, 72},
    {KEY_DOWN, 80},
    {KEY_LEFT, 75},
    {KEY_RIGHT, 77},
    {KEY_HOME, 71},
    {KEY_END, 79},
    {KEY_PPAGE, 73},
    {KEY_NPAGE, 81},
    {KEY_IC, 82},
    {KEY_DC, 83},
    {KEY_BTAB, 15},
    // The keypad with Num Lock off.
    {KEY_A1, 71},
    {KEY_A3, 73},
    {KEY_B2, 76},
    {KEY_C1, 79},
    {KEY_C3, 81},
    // Shifted movement keys give what the plain ones give, as under DOS.
    {KEY_SR, 72},
    {KEY_SF, 80},
    {KEY_SLEFT, 75},
    {KEY_SRIGHT, 77},
    {KEY_SHOME, 71},
    {KEY_SEND, 79},
    {KEY_SIC, 82},
    {KEY_SDC, 83},
};

// ncurses numbers the function keys with their modifiers in groups of 12
// (xterm's way): F1-F12, Shift F13-F24, Ctrl F25-F36, Ctrl-Shift F37-F48,
// Alt F49-F60. DOS gives F1-F10 and F11-F12 their scan codes in two runs.
int functionKeyScanCode(int number) {
  struct Group {
    int firstNcurses;
    int f1ToF10;  // scan code of F1 in this group; F2..F10 follow
    int f11;      // scan code of F11; F12 follows
  };
  constexpr Group groups[] = {{1, 59, 133}, {13, 84, 135}, {25, 94, 137}, {49, 104, 139}};
  for (const Group& group : groups) {
    int index = number - group.firstNcurses;
    if (index >= 0 && index < 10) return group.f1ToF10 + index;
    if (index >= 10 && index < 12) return group.f11 + index - 10;
  }
  return 0;
}

bool isBlank(std::uint8_t cell) { return cell == ' ' || cell == 0; }

// The glyphs need a UTF-8 terminal. A locale that is not UTF-8 nearly always
// means an unset LANG rather than a terminal of another encoding, so fall
// back to C.UTF-8 then.
void useUtf8Locale() {
  std::setlocale(LC_ALL, "");
  if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool terminalTooSmall() { return LINES < screenRows || COLS < screenColumns; }

// The ncursesw backend. Draws by comparing the model with what it drew last,
// so a refresh writes only the cells that changed.
struct TerminalBackend final : ConsoleBackend {
  SCREEN* screen = nullptr;
  std::array<cchar_t, 256> glyphs = {};
  std::array<std::uint8_t, cellCount> drawn = {};
  bool drawnValid = false;  // `drawn` is what the terminal shows
  bool resized = false;     // a resize has come in and is not yet drawn
  bool showingMessage = false;
  int messageColumns = 0, messageRows = 0;
  int cursorShown = -1;  // what curs_set was last given; -1 before the first time
  bool alternateScreen = false;
  RefreshThrottle throttle;

  TerminalBackend() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
      throw std::runtime_error("standard input and output must be a terminal");
    useUtf8Locale();
    screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
      const char* type = std::getenv("TERM");
      throw std::runtime_error(std::string("cannot use the terminal type \"") + (type ? type : "") + "\"");
    }
    cbreak();  // not raw: Ctrl-C still raises SIGINT
    noecho();
    nonl();  // Enter arrives as 13
    keypad(stdscr, TRUE);
    set_escdelay(escapeDelayMilliseconds);
    const char* enterAlternate = tigetstr("smcup");
    alternateScreen = enterAlternate != nullptr && enterAlternate != reinterpret_cast<char*>(-1) && *enterAlternate;
    for (int code = 0; code < 256; ++code) {
      wchar_t text[2] = {static_cast<wchar_t>(cp437Glyph(static_cast<std::uint8_t>(code))), 0};
      setcchar(&glyphs[static_cast<std::size_t>(code)], text, A_NORMAL, 0, nullptr);
    }
    throttle.restart();
  }

  ~TerminalBackend() override {
    endwin();
    delscreen(screen);
  }

  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void waitForKeys(Console& console) override {
    std::size_t before = console.keys.size();
    show(console);
    for (;;) {
      endOnSignal();
      readInput(console, waitSliceMilliseconds);
      if (resized) show(console);
      if (console.keys.size() > before) break;
    }
    endOnSignal();
    throttle.restart();
  }

  void pollKeys(Console& console) override {
    console.quietPolls = RefreshThrottle::stride - 1;
    if (!throttle.due()) [[likely]]
      return;
    endOnSignal();
    readInput(console, 0);
    show(console);
    throttle.restart();
  }

  void busy(Console& console) override {
    endOnSignal();
    if (!throttle.due()) return;
    show(console);
    throttle.restart();
  }

  // Queues the DOS codes of everything typed so far, in order, after waiting
  // up to `firstWait` ms for the first input. Stops at a resize, which is
  // drawn before anything more is read: ncurses would otherwise show its
  // cut-down copy of the old screen on the next read.
  void readInput(Console& console, int firstWait) {
    wtimeout(stdscr, firstWait);
    wint_t input = 0;
    int kind;
    while ((kind = wget_wch(stdscr, &input)) != ERR) {
      wtimeout(stdscr, 0);
      bool isKeyCode = kind == KEY_CODE_YES;
      if (isKeyCode && input == KEY_RESIZE) {
        resized = true;
        break;
      }
      if (terminalTooSmall()) continue;  // the user cannot see the screen the key would answer
      for (int code : dosKeysFor(isKeyCode, static_cast<std::uint32_t>(input))) console.keys.push_back(code);
    }
  }

  // Brings the terminal up to date with the model.
  void show(Console& console) {
    drawDeferred(console);
    if (resized) {
      resized = false;
      drawnValid = false;
    }
    if (terminalTooSmall()) {
      showTooSmall();
      return;
    }
    if (!drawnValid) {
      wclear(stdscr);  // a whole repaint, whatever the terminal showed before
      showingMessage = false;
    }
    for (std::size_t i = 0; i < cellCount; ++i) {
      if (drawnValid && console.cells[i] == drawn[i]) continue;
      mvwadd_wch(stdscr, static_cast<int>(i / screenColumns), static_cast<int>(i % screenColumns),
                 &glyphs[console.cells[i]]);
    }
    drawn = console.cells;
    drawnValid = true;
    setCursorShown(console.cursorHidden ? 0 : 1);
    wmove(stdscr, std::clamp(console.cursorY, 1, screenRows) - 1, std::clamp(console.cursorX, 1, screenColumns) - 1);
    wrefresh(stdscr);
  }

  void showTooSmall() {
    drawnValid = false;
    if (showingMessage && messageColumns == COLS && messageRows == LINES) return;
    showingMessage = true;
    messageColumns = COLS;
    messageRows = LINES;
    std::string message = "TRAMO needs a terminal of at least " + std::to_string(screenColumns) + " columns by " +
                          std::to_string(screenRows) + " rows (this one is " + std::to_string(COLS) + "x" +
                          std::to_string(LINES) + "). Enlarge it, or press Ctrl-C to quit.";
    werase(stdscr);
    setCursorShown(0);
    int row = 0;
    for (const std::string& line : wrapWords(message, COLS)) {
      if (row >= LINES) break;
      mvwaddnstr(stdscr, row++, 0, line.c_str(), COLS);
    }
    wrefresh(stdscr);
  }

  void setCursorShown(int visibility) {
    if (visibility == cursorShown) return;
    curs_set(visibility);
    cursorShown = visibility;
  }

  static std::vector<std::string> wrapWords(const std::string& text, int width) {
    std::vector<std::string> lines;
    if (width <= 0) return lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.size() + 1 + word.size() > static_cast<std::size_t>(width)) {
        lines.push_back(line);
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }
};

}  // namespace

std::vector<int> dosKeysFor(bool isKeyCode, std::uint32_t value) {
  if (isKeyCode) {
    int key = static_cast<int>(value);
    if (key == KEY_BACKSPACE) return {keyBackspace};
    if (key == KEY_ENTER) return {keyEnter};
    if (key >= KEY_F(1) && key <= KEY_F(63)) {
      int scanCode = functionKeyScanCode(key - KEY_F0);
      if (scanCode == 0) return {};
      return {0, scanCode};
    }
    for (const ExtendedKey& extended : extendedKeys)
      if (extended.key == key) return {0, extended.scanCode};
    return {};
  }
  switch (value) {
    case 0:  // Ctrl-@: DOS gives it as an extended key
      return {0, 3};
    case '\n':  // Enter from a terminal that sends a line feed
    case '\r':
      return {keyEnter};
    case 127:  // what most terminals send for Backspace
      return {keyBackspace};
  }
  if (value < 127) return {static_cast<int>(value)};
  if (auto code = cp437Byte(static_cast<char32_t>(value))) return {*code};
  return {};
}

std::string screenText(const Console& console) {
  std::string text;
  std::size_t keep = 0;  // length of text up to the end of the last row that is not blank
  for (int row = 1; row <= screenRows; ++row) {
    std::string line = screenLine(console, row);
    std::size_t length = line.size();
    while (length > 0 && isBlank(static_cast<std::uint8_t>(line[length - 1]))) --length;
    for (std::size_t i = 0; i < length; ++i) appendUtf8(text, cp437Glyph(static_cast<std::uint8_t>(line[i])));
    text.push_back('\n');
    if (length > 0) keep = text.size();
  }
  text.resize(keep);
  return text;
}

void RefreshThrottle::restart() { clock_gettime(CLOCK_MONOTONIC_COARSE, &last); }

bool RefreshThrottle::due() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  long elapsed = (now.tv_sec - last.tv_sec) * 1'000'000'000L + (now.tv_nsec - last.tv_nsec);
  return elapsed >= intervalNanoseconds;
}

int runOnTerminal(Console& console, const std::function<void()>& program) {
  installEndSignalHandlers();
  int status = 0;
  std::exception_ptr failure;
  bool printScreen = false;
  {
    TerminalBackend terminal;
    console.backend = &terminal;
    try {
      program();
    } catch (const ProgramEnd& end) {
      status = end.exitStatus;
    } catch (...) {
      failure = std::current_exception();
    }
    terminal.show(console);  // what the program wrote last, e.g. "Finished."
    console.backend = nullptr;
    // A terminal without an alternate screen keeps what was drawn; printing
    // it again would show it twice.
    printScreen = terminal.alternateScreen || terminal.showingMessage;
  }  // the terminal is restored here
  // After a hangup there is no terminal to print on.
  if (printScreen && status != 128 + SIGHUP) {
    std::fputs(screenText(console).c_str(), stdout);
    std::fflush(stdout);
  }
  if (failure) std::rethrow_exception(failure);
  return status;
}

}  // namespace tramo
