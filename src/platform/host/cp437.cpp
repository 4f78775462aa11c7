/*
 * Translates between code page 437 bytes, Unicode characters and plain ASCII. One table holds the
 * glyph of every byte: it is indexed to go from byte to character and searched to come back. The
 * ASCII fallback sorts a byte by its line shape first and turns to two strings of substitutes for
 * what is left. Typed names are raised to upper case byte by byte, then pass as ASCII or go
 * through the glyph table and the UTF-8 encoder. No state is kept between calls, so their order is
 * free.
 */
#include "platform/host/cp437.h"

#include <array>
#include <string_view>
#include <utility>

namespace tramo {

namespace {

// The glyphs of code page 437, the glyphs of the control codes included.
constexpr std::array<char32_t, 256> glyphTable = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•',  U'◘', U'○', U'◙', U'♂', U'♀',  U'♪', U'♫', U'☼',  //
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨',  U'↑', U'↓', U'→', U'←', U'∟',  U'↔', U'▲', U'▼',  //
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',',  U'-', U'.', U'/',  //
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7',  U'8', U'9', U':', U';', U'<',  U'=', U'>', U'?',  //
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G',  U'H', U'I', U'J', U'K', U'L',  U'M', U'N', U'O',  //
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',  U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',  //
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g',  U'h', U'i', U'j', U'k', U'l',  U'm', U'n', U'o',  //
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w',  U'x', U'y', U'z', U'{', U'|',  U'}', U'~', U'⌂',  //
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç',  U'ê', U'ë', U'è', U'ï', U'î',  U'ì', U'Ä', U'Å',  //
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù',  U'ÿ', U'Ö', U'Ü', U'¢', U'£',  U'¥', U'₧', U'ƒ',  //
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º',  U'¿', U'⌐', U'¬', U'½', U'¼',  U'¡', U'«', U'»',  //
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖',  U'╕', U'╣', U'║', U'╗', U'╝',  U'╜', U'╛', U'┐',  //
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟',  U'╚', U'╔', U'╩', U'╦', U'╠',  U'═', U'╬', U'╧',  //
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫',  U'╪', U'┘', U'┌', U'█', U'▄',  U'▌', U'▐', U'▀',  //
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ',  U'Φ', U'Θ', U'Ω', U'δ', U'∞',  U'φ', U'ε', U'∩',  //
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈',  U'°', U'∙', U'·', U'√', U'ⁿ',  U'²', U'■', U'\u00A0',
};

// Nearest ASCII for the glyphs of 1..31 and of 128..255 (the lines and blocks
// apart, which lineShape names).
constexpr std::string_view asciiLow = "oo****o#o#MFdd*><|!PS-|^v><L-^v";
// Indexed by code - 128, so the order and length must hold. The three rows of # stand for 176 to
// 223, which lineShape answers before this string is consulted; they keep the later rows in place.
constexpr std::string_view asciiHigh =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    "################################################"
    "aBGpSsutFTOd8fen"
    "=+><||/~o..vn2# ";

}  // namespace

// Forms that mix single and double strokes join the plain ones: 180, 181, 182 and 185 all give
// teeLeft.
LineShape lineShape(std::uint8_t code) {
  switch (code) {
    case 179:
    case 186:
      return LineShape::vertical;
    case 196:
    case 205:
      return LineShape::horizontal;
    case 180:
    case 181:
    case 182:
    case 185:
      return LineShape::teeLeft;
    case 191:
    case 183:
    case 184:
    case 187:
      return LineShape::upperRight;
    case 192:
    case 200:
    case 211:
    case 212:
      return LineShape::lowerLeft;
    case 193:
    case 202:
    case 207:
    case 208:
      return LineShape::teeUp;
    case 194:
    case 203:
    case 209:
    case 210:
      return LineShape::teeDown;
    case 195:
    case 198:
    case 199:
    case 204:
      return LineShape::teeRight;
    case 197:
    case 206:
    case 215:
    case 216:
      return LineShape::cross;
    case 217:
    case 188:
    case 189:
    case 190:
      return LineShape::lowerRight;
    case 218:
    case 201:
    case 213:
    case 214:
      return LineShape::upperLeft;
    case 176:
    case 177:
    case 178:
      return LineShape::shade;
    case 219:
    case 220:
    case 221:
    case 222:
    case 223:
    case 254:
      return LineShape::block;
  }
  return LineShape::none;
}

char nearestAscii(std::uint8_t code) {
  switch (lineShape(code)) {
    case LineShape::none:
      break;
    case LineShape::horizontal:
      // The shape no longer tells double from single, so the byte itself decides.
      return code == 205 ? '=' : '-';
    case LineShape::vertical:
      return '|';
    case LineShape::shade:
    case LineShape::block:
      return '#';
    default:
      // Corners, tees and the cross all end here, as would a shape newly added to the enum.
      return '+';
  }
  // Must come before the next test: code - 1 would index asciiLow out of range for 0.
  if (code == 0) return ' ';
  if (code < 32) return asciiLow[code - 1];
  if (code < 127) return static_cast<char>(code);
  if (code == 127) return '^';
  // For é, byte 130, the index is 2 and the answer e.
  return asciiHigh[code - 128];
}

char32_t cp437Glyph(std::uint8_t code) { return glyphTable[code]; }

std::optional<std::uint8_t> cp437Byte(char32_t character) {
  // 127 is left out here and the search starts at 128, so neither the delete character nor ⌂ gives
  // a byte.
  if (character >= 32 && character < 127) return static_cast<std::uint8_t>(character);
  for (std::size_t code = 128; code < glyphTable.size(); ++code)
    if (glyphTable[code] == character) return static_cast<std::uint8_t>(code);
  return std::nullopt;
}

std::string hostNameOfTyped(std::string_view typed) {
  // The lower-case letters above 127 that code page 437 has an upper case of.
  constexpr std::pair<std::uint8_t, std::uint8_t> upperCase[] = {{135, 128}, {129, 154}, {130, 144}, {132, 142},
                                                                 {134, 143}, {145, 146}, {148, 153}, {164, 165}};
  std::string host;
  for (char c : typed) {
    // Where char is signed, a byte above 127 would be negative and miss the comparisons below.
    auto code = static_cast<std::uint8_t>(c);
    if (code >= 'a' && code <= 'z') code = static_cast<std::uint8_t>(code - 'a' + 'A');
    // No upper-case value is also a lower-case one in the list, so going on after a match cannot
    // change the byte twice. For ñ, 164 becomes 165, which is written as the two bytes C3 91.
    for (const auto& [lower, upper] : upperCase)
      if (code == lower) code = upper;
    if (code < 0x80)
      host.push_back(static_cast<char>(code));
    else
      appendUtf8(host, cp437Glyph(code));
  }
  return host;
}

// Expects a valid code point; nothing is checked. The lead byte carries the top bits and each
// following byte six more: ═, U+2550, becomes E2 95 90.
void appendUtf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (c >> 6)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (c >> 12)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (c >> 18)));
    text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace tramo
