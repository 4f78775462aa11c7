#include "platform/key_decoder.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/console.h"
#include "platform/cp437.h"

namespace tramo {

namespace {

constexpr char esc = 0x1B;

// The DOS scan codes of each named key: plain, Ctrl, Alt. Shift gives the
// plain code.
struct KeyCodes {
  NamedKey key;
  int plain, ctrl, alt;
};
constexpr KeyCodes keyCodes[] = {
    {NamedKey::up, 72, 141, 152},     {NamedKey::down, 80, 145, 160},     {NamedKey::left, 75, 115, 155},
    {NamedKey::right, 77, 116, 157},  {NamedKey::home, 71, 119, 151},     {NamedKey::end, 79, 117, 159},
    {NamedKey::pageUp, 73, 132, 153}, {NamedKey::pageDown, 81, 118, 161}, {NamedKey::insert, 82, 146, 162},
    {NamedKey::del, 83, 147, 163},    {NamedKey::center, 76, 143, 0},     {NamedKey::backTab, 15, 15, 15},
};

// F1..F10 and F11, F12 in their four runs: plain, Shift, Ctrl, Alt.
int functionScanCode(int number, int modifiers) {
  int run = (modifiers & (modAlt | modMeta)) ? 3 : (modifiers & modCtrl) ? 2 : (modifiers & modShift) ? 1 : 0;
  constexpr int f1[] = {59, 84, 94, 104};
  constexpr int f11[] = {133, 135, 137, 139};
  if (number >= 1 && number <= 10) return f1[run] + number - 1;
  if (number == 11 || number == 12) return f11[run] + number - 11;
  return otherKeyScanCode;
}

// The scan codes of Alt with a key of the US keyboard, shifted or not.
int altScanCode(char32_t c) {
  constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr int firstCode[] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  for (int r = 0; r < 3; ++r)
    if (auto at = rows[r].find(static_cast<char>(c)); c < 128 && at != std::string_view::npos)
      return firstCode[r] + static_cast<int>(at);
  constexpr std::string_view digits = "1234567890", shiftedDigits = "!@#$%^&*()";
  for (std::string_view set : {digits, shiftedDigits})
    if (auto at = set.find(static_cast<char>(c)); c < 128 && at != std::string_view::npos)
      return 120 + static_cast<int>(at);
  struct Punctuation {
    char plain, shifted;
    int code;
  };
  constexpr Punctuation punctuation[] = {{'-', '_', 130}, {'=', '+', 131}, {'[', '{', 26}, {']', '}', 27},
                                         {';', ':', 39},  {'\'', '"', 40}, {'`', '~', 41}, {'\\', '|', 43},
                                         {',', '<', 51},  {'.', '>', 52},  {'/', '?', 53}};
  for (const Punctuation& p : punctuation)
    if (c == static_cast<char32_t>(p.plain) || c == static_cast<char32_t>(p.shifted)) return p.code;
  switch (c) {
    case 27:
      return 1;
    case 8:
    case 127:
      return 14;
    case 9:
      return 165;
    case 13:
    case 10:
      return 28;
  }
  return otherKeyScanCode;
}

// The codes of an extended key with Alt added: the Alt code of a movement
// or function key; anything else as it is.
std::vector<int> withAlt(const std::vector<int>& codes) {
  if (codes.size() != 2 || codes[0] != 0) return codes;
  int code = codes[1];
  for (const KeyCodes& k : keyCodes)
    if ((code == k.plain || code == k.ctrl) && k.alt != 0 && k.key != NamedKey::backTab) return {0, k.alt};
  if (code >= 59 && code <= 103) return {0, 104 + (code - 59) % 10};   // F1..F10 in any run
  if (code >= 133 && code <= 140) return {0, 139 + (code - 133) % 2};  // F11, F12
  return codes;
}

bool isParameterByte(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool isIntermediateByte(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool isFinalByte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// The numbers of a parameter string such as "1;5"; a missing one is 0.
std::vector<int> parameters(std::string_view text) {
  std::vector<int> numbers{0};
  for (char c : text) {
    if (c == ';' || c == ':') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 100000);
    }
  }
  return numbers;
}

// The modifier bits of an xterm parameter (1 + bits); none when absent.
int modifierBits(int parameter) { return parameter > 1 ? parameter - 1 : 0; }

// A letter that names a key in CSI and SS3 sequences (ESC [ A, ESC O A, ESC [ 1 ; 5 A).
std::optional<std::vector<int>> letterKey(char final, int modifiers) {
  switch (final) {
    case 'A':
      return dosCodesForKey(NamedKey::up, modifiers);
    case 'B':
      return dosCodesForKey(NamedKey::down, modifiers);
    case 'C':
      return dosCodesForKey(NamedKey::right, modifiers);
    case 'D':
      return dosCodesForKey(NamedKey::left, modifiers);
    case 'H':
      return dosCodesForKey(NamedKey::home, modifiers);
    case 'F':
      return dosCodesForKey(NamedKey::end, modifiers);
    case 'E':
    case 'G':
      return dosCodesForKey(NamedKey::center, modifiers);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return dosCodesForKey(NamedKey::function, modifiers, final - 'P' + 1);
    case 'Z':
      return dosCodesForKey(NamedKey::backTab, modifiers);
    // rxvt: Shift with the arrows as CSI a..d, Ctrl as SS3 a..d.
    case 'a':
      return dosCodesForKey(NamedKey::up, modifiers);
    case 'b':
      return dosCodesForKey(NamedKey::down, modifiers);
    case 'c':
      return dosCodesForKey(NamedKey::right, modifiers);
    case 'd':
      return dosCodesForKey(NamedKey::left, modifiers);
  }
  return std::nullopt;
}

// The keys of the vt220 form ESC [ number ~.
std::vector<int> tildeKey(int number, int modifiers) {
  switch (number) {
    case 1:
    case 7:
      return dosCodesForKey(NamedKey::home, modifiers);
    case 2:
      return dosCodesForKey(NamedKey::insert, modifiers);
    case 3:
      return dosCodesForKey(NamedKey::del, modifiers);
    case 4:
    case 8:
      return dosCodesForKey(NamedKey::end, modifiers);
    case 5:
      return dosCodesForKey(NamedKey::pageUp, modifiers);
    case 6:
      return dosCodesForKey(NamedKey::pageDown, modifiers);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return dosCodesForKey(NamedKey::function, modifiers, number - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return dosCodesForKey(NamedKey::function, modifiers, number - 11);
    case 23:
    case 24:
      return dosCodesForKey(NamedKey::function, modifiers, number - 12);
    case 200:  // bracketed paste begins and ends: no keys
    case 201:
      return {};
  }
  return dosCodesForKey(NamedKey::other, modifiers);
}

// A complete CSI sequence: its parameter text, intermediates and final byte.
std::vector<int> csiKeys(std::string_view parameterText, std::string_view intermediates, char final) {
  if (!intermediates.empty()) return {};
  std::vector<int> numbers = parameters(parameterText);
  bool privateMarker = !parameterText.empty() && (parameterText[0] < '0' || parameterText[0] > ';');
  if (privateMarker) return {};  // a report, such as an SGR mouse report: no key
  int modifiers = numbers.size() > 1 ? modifierBits(numbers[1]) : 0;
  switch (final) {
    case '~':
      return tildeKey(numbers[0], modifiers);
    case '^':  // rxvt: Ctrl
      return tildeKey(numbers[0], modCtrl);
    case '@':  // rxvt: Ctrl and Shift
      return tildeKey(numbers[0], modCtrl | modShift);
    case 'u': {  // a character with modifiers, as code point ; modifiers
      int mods = modifiers;
      char32_t c = static_cast<char32_t>(numbers[0]);
      if ((mods & modCtrl) && c >= 0x40 && c < 0x80) c &= 0x1F;
      return dosCodesForCharacter(c, (mods & (modAlt | modMeta)) != 0);
    }
    case 'I':  // focus in and out
    case 'O':
      return {};
  }
  if (auto keys = letterKey(final, modifiers)) return *keys;
  return {};
}

// A complete SS3 sequence: the keypad in application mode and the
// application cursor and function keys.
std::vector<int> ss3Keys(std::string_view parameterText, char final) {
  std::vector<int> numbers = parameters(parameterText);
  int modifiers = modifierBits(numbers.size() > 1 ? numbers[1] : numbers[0]);
  if (final >= 'p' && final <= 'y') return {'0' + (final - 'p')};
  switch (final) {
    case 'M':
      return {keyEnter};
    case 'j':
      return {'*'};
    case 'k':
      return {'+'};
    case 'l':
      return {','};
    case 'm':
      return {'-'};
    case 'n':
      return {'.'};
    case 'o':
      return {'/'};
    case 'X':
      return {'='};
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt: Ctrl with the arrows
      return *letterKey(final, modCtrl);
  }
  if (auto keys = letterKey(final, modifiers)) return *keys;
  return dosCodesForKey(NamedKey::other, modifiers);
}

enum class Scan { complete, unfinished, malformed };

struct Step {
  Scan scan;
  std::size_t length = 0;  // bytes of the sequence (complete or malformed)
  std::vector<int> codes;
};

// A string sequence (OSC, DCS, APC, PM, SOS) from its introducer to its
// end, BEL or ESC \.
Step stringSequence(std::string_view bytes) {
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    if (bytes[i] == '\a') return {Scan::complete, i + 1, {}};
    if (bytes[i] == esc) {
      if (i + 1 >= bytes.size()) return {Scan::unfinished, 0, {}};
      return {Scan::complete, bytes[i + 1] == '\\' ? i + 2 : i, {}};
    }
  }
  return {Scan::unfinished, 0, {}};
}

// The sequence at the start of `bytes`, which begins with ESC and holds at
// least one byte more.
Step escapeSequence(std::string_view bytes) {
  char introducer = bytes[1];
  if (introducer == '[' || introducer == 'O') {
    std::size_t i = 2;
    while (i < bytes.size() && isParameterByte(static_cast<unsigned char>(bytes[i]))) ++i;
    std::size_t parametersEnd = i;
    while (i < bytes.size() && isIntermediateByte(static_cast<unsigned char>(bytes[i]))) ++i;
    if (i >= bytes.size()) return {Scan::unfinished, 0, {}};
    unsigned char final = static_cast<unsigned char>(bytes[i]);
    if (!isFinalByte(final)) return {Scan::malformed, i, {}};
    std::string_view parameterText = bytes.substr(2, parametersEnd - 2);
    std::string_view intermediates = bytes.substr(parametersEnd, i - parametersEnd);
    if (introducer == 'O') return {Scan::complete, i + 1, ss3Keys(parameterText, static_cast<char>(final))};
    // An X10 mouse report carries three raw bytes after ESC [ M.
    if (final == 'M' && parametersEnd == 2 && intermediates.empty()) {
      if (bytes.size() < 6) return {Scan::unfinished, 0, {}};
      return {Scan::complete, 6, {}};
    }
    return {Scan::complete, i + 1, csiKeys(parameterText, intermediates, static_cast<char>(final))};
  }
  if (introducer == ']' || introducer == 'P' || introducer == '_' || introducer == '^' || introducer == 'X')
    return stringSequence(bytes);
  return {Scan::complete, 0, {}};  // not a sequence: Esc with a key
}

// The character at the start of `bytes` and its length; length 0 when the
// bytes end inside it, code point 0 with a length when it is not valid.
struct Character {
  char32_t value = 0;
  std::size_t length = 0;
  bool valid = false;
};

Character nextCharacter(const KeyDecoder& decoder, std::string_view bytes) {
  auto first = static_cast<unsigned char>(bytes[0]);
  if (first < 0x80) return {first, 1, true};
  if (!decoder.utf8) {
    char32_t c = decoder.upperHalf[first - 0x80];
    return {c, 1, c != 0};
  }
  std::size_t length = first >= 0xF0 && first <= 0xF4 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 && first < 0xE0 ? 2 : 0;
  if (length == 0 || first > 0xF4) return {0, 1, false};
  char32_t value = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {0, 0, false};
    auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return {0, i, false};
    value = (value << 6) | (next & 0x3F);
  }
  bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  bool valid = !overlong && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
  return {value, length, valid};
}

// The longest sequence of the terminal database at the start of `bytes`;
// `prefix` tells whether `bytes` could still grow into a longer one.
const KeySequence* knownSequence(const KeyDecoder& decoder, std::string_view bytes, bool& prefix) {
  const KeySequence* best = nullptr;
  prefix = false;
  for (const KeySequence& known : decoder.known) {
    if (bytes.starts_with(known.bytes)) {
      if (best == nullptr || known.bytes.size() > best->bytes.size()) best = &known;
    } else if (std::string_view(known.bytes).starts_with(bytes)) {
      prefix = true;
    }
  }
  return best;
}

}  // namespace

std::vector<int> dosCodesForKey(NamedKey key, int modifiers, int number) {
  if (key == NamedKey::function) return {0, functionScanCode(number, modifiers)};
  for (const KeyCodes& codes : keyCodes) {
    if (codes.key != key) continue;
    int code = (modifiers & (modAlt | modMeta)) ? codes.alt : (modifiers & modCtrl) ? codes.ctrl : codes.plain;
    return {0, code != 0 ? code : otherKeyScanCode};
  }
  return {0, otherKeyScanCode};
}

std::vector<int> dosCodesForCharacter(char32_t character, bool alt) {
  if (alt) {
    if (character == ' ') return {' '};
    return {0, altScanCode(character)};
  }
  switch (character) {
    case 0:  // Ctrl-@: DOS gives it as an extended key
      return {0, 3};
    case '\n':  // Enter from a terminal that sends a line feed
    case '\r':
      return {keyEnter};
    case 127:  // what most terminals send for Backspace
      return {keyBackspace};
  }
  if (character < 127) return {static_cast<int>(character)};
  if (auto code = cp437Byte(character)) return {*code};
  return {};
}

DecodedKeys decodeKeys(const KeyDecoder& decoder, std::string_view bytes, bool final) {
  DecodedKeys out;
  auto emit = [&](const std::vector<int>& codes) { out.codes.insert(out.codes.end(), codes.begin(), codes.end()); };
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::string_view rest = bytes.substr(at);
    if (rest[0] == esc) {
      bool prefix = false;
      const KeySequence* known = knownSequence(decoder, rest, prefix);
      if (prefix && !final) break;  // wait: it may grow into a longer known one
      if (known != nullptr) {
        emit(known->codes);
        at += known->bytes.size();
        continue;
      }
      if (rest.size() == 1) {
        if (!final) break;
        emit({keyEsc});
        ++at;
        continue;
      }
      // Some terminals (rxvt) send Alt with a key of their own as Esc before
      // its sequence: that key with Alt.
      if (rest[1] == esc) {
        if (rest.size() == 2 && !final) break;
        if (rest.size() > 2 && (rest[2] == '[' || rest[2] == 'O')) {
          std::string_view inner = rest.substr(1);
          bool innerPrefix = false;
          const KeySequence* innerKnown = knownSequence(decoder, inner, innerPrefix);
          if (innerPrefix && !final) break;
          if (innerKnown != nullptr) {
            emit(withAlt(innerKnown->codes));
            at += 1 + innerKnown->bytes.size();
            continue;
          }
          Step inside = escapeSequence(inner);
          if (inside.scan == Scan::unfinished && !final) break;
          if (inside.scan == Scan::complete && inside.length > 0) {
            emit(withAlt(inside.codes));
            at += 1 + inside.length;
            continue;
          }
          ++at;  // no key sequence after all: the Esc goes, the rest is decoded alone
          continue;
        }
      }
      Step step = escapeSequence(rest);
      if (step.scan == Scan::unfinished) {
        if (!final) break;
        // Nothing more came: Esc with the introducer alone is a key with Alt;
        // a longer unfinished sequence is dropped.
        if (rest.size() == 2) emit(dosCodesForCharacter(static_cast<unsigned char>(rest[1]), true));
        at = bytes.size();
        continue;
      }
      if (step.scan == Scan::malformed) {
        at += step.length;
        continue;
      }
      if (step.length > 0) {
        emit(step.codes);
        at += step.length;
        continue;
      }
      // Esc and a key: Alt with that key.
      Character c = nextCharacter(decoder, rest.substr(1));
      if (c.length == 0) {
        if (!final) break;
        at = bytes.size();
        continue;
      }
      if (c.valid) emit(dosCodesForCharacter(c.value, true));
      at += 1 + c.length;
      continue;
    }
    Character c = nextCharacter(decoder, rest);
    if (c.length == 0) {
      if (!final) break;
      at = bytes.size();
      continue;
    }
    if (c.valid) emit(dosCodesForCharacter(c.value));
    at += c.length;
  }
  out.consumed = at;
  return out;
}

}  // namespace tramo
