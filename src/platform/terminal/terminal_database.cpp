// What the terminal database tells: the key sequences, as DOS key codes, and
// the line-drawing characters.
#include "platform/terminal/terminal.h"

// Functions only: ncurses' macros would clash with ordinary names.
#define NCURSES_NOMACROS
// Has to come before curses.h, which declares cchar_t and the WACS_ characters only with
// wide-character support switched on.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <string>

#include "platform/host/cp437.h"
#include "platform/terminal/terminal_internal.h"

namespace tramo {

namespace {

// The capabilities of the terminal database that name keys, with their keys.
struct CapabilityKey {
  const char* name;
  NamedKey key;
  // A combination of the mod bits, 0 for the plain key; passed to dosCodesForKey unchanged.
  int modifiers;
};
// Several capabilities may lead to one key: khome and the keypad corner ka1 are both Home. The
// scroll keys kri and kind stand for Shift+Up and Shift+Down, for which terminfo has no standard
// capability of their own.
constexpr CapabilityKey capabilityKeys[] = {
    {"kcuu1", NamedKey::up, 0},
    {"kcud1", NamedKey::down, 0},
    {"kcub1", NamedKey::left, 0},
    {"kcuf1", NamedKey::right, 0},
    {"khome", NamedKey::home, 0},
    {"kend", NamedKey::end, 0},
    {"kpp", NamedKey::pageUp, 0},
    {"knp", NamedKey::pageDown, 0},
    {"kich1", NamedKey::insert, 0},
    {"kdch1", NamedKey::del, 0},
    {"kcbt", NamedKey::backTab, 0},
    {"kb2", NamedKey::center, 0},
    {"kbeg", NamedKey::center, 0},
    {"ka1", NamedKey::home, 0},
    {"ka3", NamedKey::pageUp, 0},
    {"kc1", NamedKey::end, 0},
    {"kc3", NamedKey::pageDown, 0},
    {"kri", NamedKey::up, modShift},
    {"kind", NamedKey::down, modShift},
    {"kLFT", NamedKey::left, modShift},
    {"kRIT", NamedKey::right, modShift},
    {"kHOM", NamedKey::home, modShift},
    {"kEND", NamedKey::end, modShift},
    {"kPRV", NamedKey::pageUp, modShift},
    {"kNXT", NamedKey::pageDown, modShift},
    {"kIC", NamedKey::insert, modShift},
    {"kDC", NamedKey::del, modShift},
    {"kBEG", NamedKey::center, modShift},
};

// ncurses' extended names of modified keys: kUP5 is Ctrl+Up (xterm's
// modifier parameter 5).
struct ExtendedKeyName {
  // Only a stem: terminfoKeySequences appends a digit from 2 to 8 before looking it up.
  const char* base;
  NamedKey key;
};
constexpr ExtendedKeyName extendedKeyNames[] = {
    {"kUP", NamedKey::up},     {"kDN", NamedKey::down}, {"kLFT", NamedKey::left},   {"kRIT", NamedKey::right},
    {"kHOM", NamedKey::home},  {"kEND", NamedKey::end}, {"kPRV", NamedKey::pageUp}, {"kNXT", NamedKey::pageDown},
    {"kIC", NamedKey::insert}, {"kDC", NamedKey::del},  {"kBEG", NamedKey::center},
};

// The key capabilities DOS has no key for.
constexpr const char* otherKeyCapabilities[] = {
    "ktbc", "kclr", "kctab", "kdl1", "krmir", "kel",  "ked",  "kil1", "kll",  "khts", "kcan", "kclo", "kcmd", "kcpy",
    "kcrt", "kext", "kfnd",  "khlp", "kmrk",  "kmsg", "kmov", "knxt", "kopn", "kopt", "kprv", "kprt", "krdo", "kref",
    "krfr", "krpl", "krst",  "kres", "ksav",  "kspd", "kund", "kCAN", "kCMD", "kCPY", "kCRT", "kDL",  "kslt", "kEOL",
    "kEXT", "kFND", "kHLP",  "kMSG", "kMOV",  "kOPT", "kPRT", "kRDO", "kRPL", "kRES", "kSAV", "kSPD", "kUND", "kf0",
};

}  // namespace

namespace terminal_internal {

// tigetstr answers -1 cast to a pointer for a name that is no string capability and null for one
// the terminal lacks, so both must be ruled out before the text is read. An empty string counts as
// unusable too.
bool usableString(const char* text) { return text != nullptr && text != reinterpret_cast<char*>(-1) && *text; }

// Gives an empty string for a missing capability, so callers can join several results or test the
// length without a check of their own. Needs a terminal set up by newterm or setupterm first.
std::string terminfoString(const char* name) {
  const char* text = tigetstr(name);
  return usableString(text) ? std::string(text) : std::string();
}

// The result points into ncurses' own table, which newterm fills: call it after that, and copy the
// character rather than free it. Null tells setUpGlyphs to use an ordinary character instead.
const cchar_t* lineDrawing(LineShape shape) {
  switch (shape) {
    case LineShape::upperLeft:
      return WACS_ULCORNER;
    case LineShape::upperRight:
      return WACS_URCORNER;
    case LineShape::lowerLeft:
      return WACS_LLCORNER;
    case LineShape::lowerRight:
      return WACS_LRCORNER;
    case LineShape::horizontal:
      return WACS_HLINE;
    case LineShape::vertical:
      return WACS_VLINE;
    // ncurses names a tee by the side of the box it sits on, LineShape by where its arm points, so
    // left and right, top and bottom look swapped here.
    case LineShape::teeRight:
      return WACS_LTEE;
    case LineShape::teeLeft:
      return WACS_RTEE;
    case LineShape::teeDown:
      return WACS_TTEE;
    case LineShape::teeUp:
      return WACS_BTEE;
    case LineShape::cross:
      return WACS_PLUS;
    case LineShape::shade:
      return WACS_CKBOARD;
    case LineShape::block:
      return WACS_BLOCK;
    case LineShape::none:
      break;
  }
  return nullptr;
}

}  // namespace terminal_internal

using namespace terminal_internal;

std::vector<KeySequence> terminfoKeySequences() {
  std::vector<KeySequence> sequences;
  auto add = [&](const char* name, std::vector<int> codes) {
    std::string bytes = terminfoString(name);
    // The length is tested first, so a missing capability, which arrives empty, is dropped before
    // its first byte is looked at.
    if (bytes.size() < 2 || bytes[0] != '\x1B') return;  // single bytes are characters
    sequences.push_back({bytes, std::move(codes)});
  };
  for (const CapabilityKey& c : capabilityKeys) add(c.name, dosCodesForKey(c.key, c.modifiers));
  // The parameter is 1 plus the modifier bits: kUP5 gives 4, Ctrl, and kUP8 gives 7, Shift, Alt
  // and Ctrl together.
  for (const ExtendedKeyName& e : extendedKeyNames)
    for (int parameter = 2; parameter <= 8; ++parameter)
      add((std::string(e.base) + std::to_string(parameter)).c_str(), dosCodesForKey(e.key, parameter - 1));
  // kf1..kf63 in xterm's groups of twelve: plain, Shift, Ctrl, Ctrl+Shift,
  // Alt, Alt+Shift.
  constexpr int groupModifiers[] = {0, modShift, modCtrl, modCtrl | modShift, modAlt, modAlt | modShift};
  // kf13 gives group 1 and key 1, Shift+F1; kf63 gives group 5 and key 3, Alt+Shift+F3. Six groups
  // cover numbers up to 72; a higher limit would index past groupModifiers.
  for (int number = 1; number <= 63; ++number)
    add(("kf" + std::to_string(number)).c_str(),
        dosCodesForKey(NamedKey::function, groupModifiers[(number - 1) / 12], (number - 1) % 12 + 1));
  // The keypad's Enter gives the same code as the main one.
  add("kent", {keyEnter});
  for (const char* name : otherKeyCapabilities) add(name, dosCodesForKey(NamedKey::other, 0));
  return sequences;
}

}  // namespace tramo
