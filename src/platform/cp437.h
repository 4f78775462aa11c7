// Code page 437, the character set of the screen and of the text in system
// files, and its Unicode glyphs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tramo {

// The Unicode glyph that shows a code page 437 byte; 0 shows as a blank.
char32_t cp437Glyph(std::uint8_t code);

// The code page 437 byte a typed character stands for, if any. Only
// printable characters count: the glyphs of the control codes (such as ←
// for 27) give nothing, so typing one never acts as a control key.
std::optional<std::uint8_t> cp437Byte(char32_t character);

// Appends the UTF-8 form of a character.
void appendUtf8(std::string& text, char32_t c);

}  // namespace tramo
