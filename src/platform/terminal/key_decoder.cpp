#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/host/cp437.h"
#include "platform/terminal/console.h"

namespace tramo {

namespace {

constexpr char esc = 0x1B;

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
            emit(dosCodesWithAlt(innerKnown->codes));
            at += 1 + innerKnown->bytes.size();
            continue;
          }
          Step inside = escapeSequence(inner);
          if (inside.scan == Scan::unfinished && !final) break;
          if (inside.scan == Scan::complete && inside.length > 0) {
            emit(dosCodesWithAlt(inside.codes));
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
