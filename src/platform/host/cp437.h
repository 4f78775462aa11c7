// Code page 437, the character set of the screen and of the text in system
// files, and its Unicode glyphs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tramo {

// The Unicode glyph that shows a code page 437 byte; 0 shows as a blank.
char32_t cp437Glyph(std::uint8_t code);

// The code page 437 byte a typed character stands for, if any. Only
// printable characters count: the glyphs of the control codes (such as ←
// for 27) give nothing, so typing one never acts as a control key.
std::optional<std::uint8_t> cp437Byte(char32_t character);

// The line-drawing shape of a byte of the frames, lines and blocks, for a
// terminal that draws them from its own line-drawing set (a locale that is
// not UTF-8). Double and single lines share one shape.
enum class LineShape {
  none,
  upperLeft,
  upperRight,
  lowerLeft,
  lowerRight,
  horizontal,
  vertical,
  teeRight,  // ├
  teeLeft,   // ┤
  teeDown,   // ┬
  teeUp,     // ┴
  cross,
  shade,
  block,
};
LineShape lineShape(std::uint8_t code);

// The ASCII character nearest to a byte's glyph, for a locale that lacks the
// glyph: é gives e, ╔ gives +, ═ gives =, ░ gives #.
char nearestAscii(std::uint8_t code);

// Appends the UTF-8 form of a character.
void appendUtf8(std::string& text, char32_t c);

// The host name a typed DOS name (code page 437 bytes) becomes: upper case
// where code page 437 has the upper-case letter (a to Z as in ASCII, é to É,
// ñ to Ñ, ...), every byte above 127 in its UTF-8 form.
std::string hostNameOfTyped(std::string_view typed);

}  // namespace tramo
