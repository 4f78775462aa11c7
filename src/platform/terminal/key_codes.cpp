// The DOS codes of keys: the scan codes of named keys with their modifiers,
// and typed characters as code page 437 bytes.
#include "platform/host/cp437.h"
#include "platform/terminal/console.h"
#include "platform/terminal/key_decoder.h"

namespace tramo {

namespace {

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

// The codes of an extended key with Alt added: the Alt code of a movement
// or function key; anything else as it is.
std::vector<int> dosCodesWithAlt(const std::vector<int>& codes) {
  if (codes.size() != 2 || codes[0] != 0) return codes;
  int code = codes[1];
  for (const KeyCodes& k : keyCodes)
    if ((code == k.plain || code == k.ctrl) && k.alt != 0 && k.key != NamedKey::backTab) return {0, k.alt};
  if (code >= 59 && code <= 103) return {0, 104 + (code - 59) % 10};   // F1..F10 in any run
  if (code >= 133 && code <= 140) return {0, 139 + (code - 133) % 2};  // F11, F12
  return codes;
}

}  // namespace tramo
