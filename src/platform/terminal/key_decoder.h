// Turns the bytes a terminal sends into DOS key codes: plain keys as their
// code page 437 character, extended keys as 0 followed by their scan code.
// Escape sequences are decoded from the terminal database's own strings and
// from the standard forms (CSI and SS3 with xterm modifier parameters, the
// keypad in application mode, rxvt's forms); any other complete control
// sequence (mouse reports, focus events, paste markers, OSC and DCS strings)
// is consumed whole, so none of it is ever typed in. Esc followed at once by
// a key is that key with Alt.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tramo {

// The keys the decoder names apart from characters.
enum class NamedKey {
  up,
  down,
  left,
  right,
  home,
  end,
  pageUp,
  pageDown,
  insert,
  del,
  center,  // keypad 5 with Num Lock off
  backTab,
  function,  // F1..F12, number given apart
  other,     // a key DOS has no code for
};

// xterm's modifier bits: the parameter of a sequence is 1 + these.
inline constexpr int modShift = 1;
inline constexpr int modAlt = 2;
inline constexpr int modCtrl = 4;
inline constexpr int modMeta = 8;

// The scan code given to keys that DOS has no code for, so that "any key"
// still means any key. No screen of the program uses it.
inline constexpr int otherKeyScanCode = 255;

// The DOS codes of a named key with modifiers. `number` is the function key's
// number (1..12) for NamedKey::function. Shift alone gives what the plain key
// gives, as under DOS; a combination DOS lacks gives the nearest it has.
std::vector<int> dosCodesForKey(NamedKey key, int modifiers, int number = 0);

// The DOS codes of a typed character (a Unicode code point); Alt with it when
// `alt`. Characters with no code page 437 byte give nothing.
std::vector<int> dosCodesForCharacter(char32_t character, bool alt = false);
// The codes of an extended key with Alt added (rxvt sends Alt with a
// movement or function key as Esc before the key's sequence): the Alt code
// of a movement or function key; anything else as it is.
std::vector<int> dosCodesWithAlt(const std::vector<int>& codes);

// One sequence of the terminal database and the codes it stands for.
struct KeySequence {
  std::string bytes;
  std::vector<int> codes;
};

struct KeyDecoder {
  // Sequences of the terminal in use; tried before the standard forms, the
  // longest match first.
  std::vector<KeySequence> known;
  // How typed characters are encoded: UTF-8, or one byte each, with the
  // character every byte from 128 stands for (0: none).
  bool utf8 = true;
  std::array<char32_t, 128> upperHalf = {};
};

struct DecodedKeys {
  std::vector<int> codes;
  std::size_t consumed = 0;  // bytes used up; the rest is an unfinished sequence
};

// Decodes `bytes`. An unfinished sequence at the end is left unconsumed for
// more bytes to complete, unless `final` (nothing more came within the Esc
// delay): then a lone Esc is the Esc key, Esc and one introducer is that key
// with Alt, and any other unfinished sequence is dropped.
DecodedKeys decodeKeys(const KeyDecoder& decoder, std::string_view bytes, bool final);

}  // namespace tramo
