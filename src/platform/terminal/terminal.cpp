#include "platform/terminal/terminal.h"

// Functions only: ncurses' macros (refresh, clear, erase, timeout, ...) would
// clash with ordinary names.
#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "platform/host/cp437.h"
#include "platform/host/program_end.h"
#include "platform/host/signals.h"
#include "platform/terminal/terminal_internal.h"

// ncurses keeps some allocations for the life of the process by design; a
// sanitizer build should not report them as leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libncursesw.so\nleak:libtinfo.so\n"; }

namespace tramo {

using namespace terminal_internal;

namespace {

constexpr std::size_t cellCount = screenColumns * screenRows;

// How long one wait for the terminal lasts while the program waits for a
// key; between waits the signal notes are looked at.
constexpr int waitSliceMilliseconds = 50;
// Bytes of an unfinished sequence wait this long for the rest; then a lone
// Esc is a key of its own, and Esc with a key is Alt with it.
constexpr int escapeDelayMilliseconds = 25;
// How long a terminal asked for more room may take to resize.
constexpr int resizeWaitMilliseconds = 500;
// An unfinished sequence longer than this is no key: it is dropped.
constexpr std::size_t pendingInputLimit = 4096;

// The exit status of a program whose terminal has gone: that of a hangup.
constexpr int terminalGoneStatus = 128 + SIGHUP;

// The ncursesw backend. Draws by comparing the model with what it drew last,
// so a refresh writes only the cells that changed. Reads the terminal's
// bytes itself and decodes them with the key decoder.
struct TerminalBackend final : ConsoleBackend {
  SCREEN* screen = nullptr;
  bool utf8 = true;
  std::array<cchar_t, 256> glyphs = {};
  PrintedGlyphs printed;
  KeyDecoder decoder;
  std::string pendingInput;  // bytes of an unfinished sequence
  std::array<std::uint8_t, cellCount> drawn = {};
  bool drawnValid = false;   // `drawn` is what the terminal shows
  bool sizeUnknown = false;  // the terminal reports no size
  bool showingMessage = false;
  std::vector<std::string> messageRows;        // the note shown instead of the screen
  int messageColumns = 0, messageForRows = 0;  // the size it was written for
  bool messageForUnknownSize = false;
  int cursorShown = -1;  // what curs_set was last given; -1 before the first time
  bool alternateScreen = false;
  RefreshThrottle throttle;

  TerminalBackend() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
      throw std::runtime_error("standard input and output must be a terminal");
    useUsersLocale();
    utf8 = std::string_view(nl_langinfo(CODESET)) == "UTF-8";
    if (typeName().empty())
      throw std::runtime_error(
          "TERM is not set, so the terminal's type is unknown; set TERM to the type of your terminal, such as "
          "xterm-256color");
    termios original;
    if (tcgetattr(STDIN_FILENO, &original) != 0)
      throw std::runtime_error(std::string("cannot read the terminal's modes: ") + std::strerror(errno));
    sizeUnknown = !sizeFromEnvironment() && (kernelSize().rows <= 0 || kernelSize().columns <= 0);
    // One screen for the life of the program: ncurses takes Ctrl-Z over
    // when the first one is made and gives it back when a second one is.
    screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) throw unusableTerminal("it is not in the terminal database");
    if (!usableString(tigetstr("cup"))) {
      reset_shell_mode();
      delscreen(screen);
      throw unusableTerminal("it cannot move the cursor");
    }
    cbreak();  // not raw: Ctrl-C still raises SIGINT
    noecho();
    nonl();         // Enter arrives as 13
    typeahead(-1);  // a refresh is never cut short by keys waiting
    flowControlOff();
    const char* enterAlternate = tigetstr("smcup");
    alternateScreen = usableString(enterAlternate);
    setUpGlyphs();
    decoder.utf8 = utf8;
    if (!utf8) decoder.upperHalf = localeUpperHalf();
    decoder.known = terminfoKeySequences();
    armTerminalRestore(
        original, terminfoString("sgr0") + terminfoString("rmacs") + terminfoString("cnorm") + terminfoString("rmcup"));
    askForRoom();
    throttle.restart();
  }

  ~TerminalBackend() override {
    disarmTerminalRestore();
    endwin();
    delscreen(screen);
  }

  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  // Ctrl-S and Ctrl-Q are keys, never a stop of the output that would
  // freeze the program at its next write.
  static void flowControlOff() {
    termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();  // what ncurses sets again after Ctrl-Z and fg
  }

  void setUpGlyphs() {
    printed = utf8 ? utf8Glyphs() : localeGlyphs();
    for (int code = 0; code < 256; ++code) {
      auto byte = static_cast<std::uint8_t>(code);
      cchar_t& glyph = glyphs[static_cast<std::size_t>(code)];
      if (!utf8) {
        if (const cchar_t* line = lineDrawing(lineShape(byte))) {
          glyph = *line;
          continue;
        }
      }
      char32_t shown = cp437Glyph(byte);
      if (!utf8 && !localeHas(shown)) shown = static_cast<unsigned char>(nearestAscii(byte));
      wchar_t text[2] = {static_cast<wchar_t>(shown), 0};
      setcchar(&glyph, text, A_NORMAL, 0, nullptr);
    }
  }

  // A terminal smaller than the screen is asked for room with xterm's
  // window-size request, which many terminal emulators honour, and given a
  // moment to resize. Inside tmux or screen the request means nothing.
  void askForRoom() {
    if (sizeUnknown || sizeFromEnvironment() || !terminalTooSmall() || insideMultiplexer()) return;
    std::string request = "\033[8;" + std::to_string(std::max(LINES, screenRows)) + ";" +
                          std::to_string(std::max(COLS, screenColumns)) + "t";
    if (write(STDOUT_FILENO, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return;
    sigset_t winch, waiting;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigprocmask(SIG_BLOCK, &winch, &waiting);
    sigdelset(&waiting, SIGWINCH);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += resizeWaitMilliseconds * 1'000'000L;
    deadline.tv_sec += deadline.tv_nsec / 1'000'000'000L;
    deadline.tv_nsec %= 1'000'000'000L;
    for (;;) {
      if (takeResizeSignal()) updateSize();
      if (!terminalTooSmall() || pendingEndSignal() != 0) break;
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long left = (deadline.tv_sec - now.tv_sec) * 1'000'000'000L + (deadline.tv_nsec - now.tv_nsec);
      if (left <= 0) break;
      timespec wait = {left / 1'000'000'000L, left % 1'000'000'000L};
      ppoll(nullptr, 0, &wait, &waiting);  // returns at SIGWINCH
    }
    sigprocmask(SIG_UNBLOCK, &winch, nullptr);
  }

  bool terminalTooSmall() const { return sizeUnknown || LINES < screenRows || COLS < screenColumns; }

  void updateSize() {
    drawnValid = false;
    if (sizeFromEnvironment()) return;  // LINES and COLUMNS rule, as in ncurses
    Size size = kernelSize();
    sizeUnknown = size.rows <= 0 || size.columns <= 0;
    if (!sizeUnknown) resizeterm(size.rows, size.columns);
  }

  // Handles what the signal notes say: an ending signal ends the program; a
  // resize or a continue after a stop redraws the whole screen.
  void followSignals(Console& console) {
    endOnSignal();
    bool redraw = false;
    if (takeContinueSignal()) {
      // Whoever had the terminal while the program was stopped may have
      // changed its modes and its screen.
      reset_prog_mode();
      drawnValid = false;
      showingMessage = false;
      redraw = true;
    }
    if (takeResizeSignal()) {
      updateSize();
      redraw = true;
    }
    if (redraw) show(console);
  }

  void waitForKeys(Console& console) override {
    std::size_t before = console.keys.size();
    show(console);
    for (;;) {
      followSignals(console);
      readInput(console, waitSliceMilliseconds);
      if (console.keys.size() > before) break;
    }
    followSignals(console);
    throttle.restart();
  }

  void pollKeys(Console& console) override {
    console.quietPolls = RefreshThrottle::stride - 1;
    if (!throttle.due()) [[likely]]
      return;
    followSignals(console);
    readInput(console, 0);
    show(console);
    throttle.restart();
  }

  void busy(Console& console) override {
    endOnSignal();
    if (!throttle.due()) return;
    followSignals(console);
    show(console);
    throttle.restart();
  }

  // The terminal has gone (end of file or an error on reading it): the end
  // of the program, as after a hangup.
  [[noreturn]] static void terminalGone() { throw ProgramEnd{terminalGoneStatus}; }

  // Queues the DOS codes of everything typed so far, in order, after waiting
  // up to `firstWait` ms for the first byte. Returns early at a signal.
  void readInput(Console& console, int firstWait) {
    int wait = firstWait;
    for (int reads = 0; reads < 64; ++reads) {
      pollfd terminal = {STDIN_FILENO, POLLIN, 0};
      int ready = poll(&terminal, 1, wait);
      if (ready < 0) {
        if (errno == EINTR || errno == EAGAIN) return;
        terminalGone();
      }
      if (ready == 0) {
        if (!pendingInput.empty()) decodeInput(console, true);  // the Esc delay is over
        return;
      }
      char buffer[512];
      ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
      if (count <= 0) terminalGone();
      pendingInput.append(buffer, static_cast<std::size_t>(count));
      decodeInput(console, pendingInput.size() > pendingInputLimit);
      // Take what is typed ahead at once; the rest of an unfinished
      // sequence gets the Esc delay.
      wait = pendingInput.empty() ? 0 : escapeDelayMilliseconds;
    }
  }

  void decodeInput(Console& console, bool final) {
    DecodedKeys decoded = decodeKeys(decoder, pendingInput, final);
    pendingInput.erase(0, decoded.consumed);
    // While the terminal is too small the user cannot see the screen a key
    // would answer: keys are dropped.
    if (terminalTooSmall()) return;
    for (int code : decoded.codes) console.keys.push_back(code);
  }

  // Brings the terminal up to date with the model.
  void show(Console& console) {
    drawDeferred(console);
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
    if (showingMessage && messageColumns == COLS && messageForRows == LINES && messageForUnknownSize == sizeUnknown)
      return;
    showingMessage = true;
    messageColumns = COLS;
    messageForRows = LINES;
    messageForUnknownSize = sizeUnknown;
    std::string needs = "TRAMO needs a terminal of at least " + std::to_string(screenColumns) + " columns by " +
                        std::to_string(screenRows) + " rows";
    std::string message =
        sizeUnknown ? needs +
                          ", and this one reports no size. Set LINES and COLUMNS (LINES=25 COLUMNS=80 tramo), or "
                          "run stty rows 25 cols 80, or press Ctrl-C to quit."
                    : needs + " (this one is " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                          "). Enlarge it, or press Ctrl-C to quit.";
    werase(stdscr);
    setCursorShown(0);
    messageRows.clear();
    for (const std::string& row : wrapWords(message, COLS)) {
      if (static_cast<int>(messageRows.size()) >= LINES) break;
      mvwaddnstr(stdscr, static_cast<int>(messageRows.size()), 0, row.c_str(), COLS);
      messageRows.push_back(row);
    }
    wrefresh(stdscr);
  }

  void setCursorShown(int visibility) {
    if (visibility == cursorShown) return;
    curs_set(visibility);
    cursorShown = visibility;
  }
};

}  // namespace

int runOnTerminal(Console& console, const std::function<void()>& program) {
  if (int refused = installEndSignalHandlers())
    // The program still works; that signal just ends it the host's way.
    std::fprintf(stderr, "tramo: cannot handle signal %d: %s\n", refused, std::strerror(errno));
  int status = 0;
  std::exception_ptr failure;
  bool printScreen = false;
  std::string finalText;
  {
    TerminalBackend terminal;
    console.backend = &terminal;
    try {
      program();
      terminal.show(console);  // what the program wrote last, e.g. "Finished."
    } catch (const ProgramEnd& end) {
      status = end.exitStatus;
      if (status != terminalGoneStatus) terminal.show(console);
    } catch (...) {
      failure = std::current_exception();
    }
    console.backend = nullptr;
    // A terminal without an alternate screen keeps what was drawn; printing
    // it again would show it twice. Print what was shown: the note about the
    // terminal's size if that stood in place of the screen.
    printScreen = terminal.alternateScreen || terminal.showingMessage;
    if (terminal.showingMessage) {
      for (const std::string& row : terminal.messageRows) finalText += row + "\n";
    } else {
      finalText = screenText(console, terminal.printed);
    }
  }  // the terminal is restored here
  // After a hangup there is no terminal to print on.
  if (printScreen && status != terminalGoneStatus) {
    std::fputs(finalText.c_str(), stdout);
    std::fflush(stdout);
  }
  if (failure) std::rethrow_exception(failure);
  return status;
}

}  // namespace tramo
