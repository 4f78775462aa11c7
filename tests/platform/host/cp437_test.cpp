// The characters drawn where the locale lacks a code page 437 glyph: the
// nearest ASCII character of every byte and the line-drawing shape of the
// frames, lines and blocks, pinned whole; and the README's list of them
// read back against the tables.
#include "platform/host/cp437.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tramo {
namespace {

// nearestAscii of every byte, 32 to a row.
const char* const nearestTable[8] = {
    " oo****o#o#MFdd*><|!PS-|^v><L-^v",   // 0-31: the glyphs of the control codes
    " !\"#$%&'()*+,-./0123456789:;<=>?",  // 32-63
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_",  // 64-95
    "`abcdefghijklmnopqrstuvwxyz{|}~^",   // 96-127: ⌂ last
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf",   // 128-159: Ç to ƒ
    "aiounNao?--%%!<>###|++++++|+++++",   // 160-191: á to ┐
    "++++-++++++++=+++++++++++++#####",   // 192-223: └ to ▀
    "aBGpSsutFTOd8fen=+><||/~o..vn2# ",   // 224-255: α to the no-break space
};

// lineShape of every byte from 176 (░) to 223 (▀), and of 254 (■); every
// other byte has none.
const LineShape shapesFrom176[48] = {
    LineShape::shade,      LineShape::shade,      LineShape::shade,      LineShape::vertical,    // ░▒▓│
    LineShape::teeLeft,    LineShape::teeLeft,    LineShape::teeLeft,    LineShape::upperRight,  // ┤╡╢╖
    LineShape::upperRight, LineShape::teeLeft,    LineShape::vertical,   LineShape::upperRight,  // ╕╣║╗
    LineShape::lowerRight, LineShape::lowerRight, LineShape::lowerRight, LineShape::upperRight,  // ╝╜╛┐
    LineShape::lowerLeft,  LineShape::teeUp,      LineShape::teeDown,    LineShape::teeRight,    // └┴┬├
    LineShape::horizontal, LineShape::cross,      LineShape::teeRight,   LineShape::teeRight,    // ─┼╞╟
    LineShape::lowerLeft,  LineShape::upperLeft,  LineShape::teeUp,      LineShape::teeDown,     // ╚╔╩╦
    LineShape::teeRight,   LineShape::horizontal, LineShape::cross,      LineShape::teeUp,       // ╠═╬╧
    LineShape::teeUp,      LineShape::teeDown,    LineShape::teeDown,    LineShape::lowerLeft,   // ╨╤╥╙
    LineShape::lowerLeft,  LineShape::upperLeft,  LineShape::upperLeft,  LineShape::cross,       // ╘╒╓╫
    LineShape::cross,      LineShape::lowerRight, LineShape::upperLeft,  LineShape::block,       // ╪┘┌█
    LineShape::block,      LineShape::block,      LineShape::block,      LineShape::block,       // ▄▌▐▀
};

TEST(Cp437Fallbacks, EveryByteHasItsNearestAsciiCharacter) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(nearestAscii(static_cast<std::uint8_t>(code)), nearestTable[code / 32][code % 32]);
  }
}

TEST(Cp437Fallbacks, FramesLinesAndBlocksHaveTheirShapes) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const LineShape expected = code >= 176 && code < 224 ? shapesFrom176[code - 176]
                               : code == 254             ? LineShape::block
                                                         : LineShape::none;
    EXPECT_EQ(lineShape(static_cast<std::uint8_t>(code)), expected);
  }
}

std::vector<char32_t> decodeUtf8(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

int codeOfGlyph(char32_t glyph) {
  for (int code = 1; code < 256; ++code)
    if (cp437Glyph(static_cast<std::uint8_t>(code)) == glyph) return code;
  return -1;
}

// The README's paragraph on a locale that lacks glyphs, from `start` to the
// next blank line.
std::string readmeParagraph(const std::string& start) {
  std::ifstream in(TRAMO_README);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  const std::size_t from = text.find(start);
  if (from == std::string::npos) return {};
  return text.substr(from, text.find("\n\n", from) - from);
}

// Every "`GLYPHS` x", "`GLYPHS` x y" and "`GLYPHS` as `xy`" of the README's
// list of nearest ASCII characters is what the table gives.
TEST(Cp437Fallbacks, TheReadmesListIsTheTable) {
  const std::string list = readmeParagraph("every other one as the nearest ASCII character:");
  ASSERT_FALSE(list.empty()) << "the README no longer lists the nearest ASCII characters";
  int checked = 0;
  for (std::size_t at = list.find('`'); at != std::string::npos; at = list.find('`', at)) {
    const std::size_t end = list.find('`', at + 1);
    ASSERT_NE(end, std::string::npos);
    const std::vector<char32_t> glyphs = decodeUtf8(list.substr(at + 1, end - at - 1));
    std::string shown;
    at = end + 1;
    if (list.compare(at, 5, " as `") == 0) {
      const std::size_t close = list.find('`', at + 5);
      shown = list.substr(at + 5, close - at - 5);
      at = close + 1;
    } else {
      // Up to the next comma, semicolon or bracket; a sentence's last full stop is no character.
      const std::size_t close = list.find_first_of(",;)", at);
      std::string words = list.substr(at, close == std::string::npos ? std::string::npos : close - at);
      if (words.size() > 2 && words.back() == '.') words.pop_back();
      for (char c : words)
        if (c != ' ' && c != '\n') shown.push_back(c);
      if (shown.size() == 1) shown.assign(glyphs.size(), shown[0]);  // `☺☻•○` o
    }
    ASSERT_EQ(shown.size(), glyphs.size()) << "cannot read the README's list at " << list.substr(at, 20);
    for (std::size_t k = 0; k < glyphs.size(); ++k) {
      const int code = codeOfGlyph(glyphs[k]);
      ASSERT_GE(code, 0) << "U+" << std::hex << static_cast<unsigned>(glyphs[k]) << " is no code page 437 glyph";
      EXPECT_EQ(nearestAscii(static_cast<std::uint8_t>(code)), shown[k]) << "the README's entry for byte " << code;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// "`░▒▓` as its checkerboard and `█▄▌▐▀■` as its block".
TEST(Cp437Fallbacks, TheReadmesShadesAndBlocksAreTheTables) {
  const std::string frames = readmeParagraph("frames, lines, corners and tees");
  ASSERT_NE(frames.find("`░▒▓` as its checkerboard"), std::string::npos);
  ASSERT_NE(frames.find("`█▄▌▐▀■` as its block"), std::string::npos);
  for (char32_t glyph : decodeUtf8("░▒▓")) EXPECT_EQ(lineShape(codeOfGlyph(glyph)), LineShape::shade);
  for (char32_t glyph : decodeUtf8("█▄▌▐▀■")) EXPECT_EQ(lineShape(codeOfGlyph(glyph)), LineShape::block);
}

}  // namespace
}  // namespace tramo
