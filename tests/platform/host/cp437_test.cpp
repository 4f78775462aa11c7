// The characters drawn where the locale lacks a code page 437 glyph: the
// nearest ASCII character of every byte and the line-drawing shape of the
// frames, lines and blocks, pinned whole; and what the manual page says of
// them read back against the tables.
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

int codeOfGlyph(char32_t glyph) {
  for (int code = 1; code < 256; ++code)
    if (cp437Glyph(static_cast<std::uint8_t>(code)) == glyph) return code;
  return -1;
}

// What tramo(1) says of the characters drawn in a locale that lacks them
// is what the tables give: each family it names, glyph by glyph.
TEST(Cp437Fallbacks, TheManualPageSaysWhatTheTablesGive) {
  std::ifstream in(TRAMO_MANUAL);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string page = whole.str();
  struct Family {
    std::string words;  // as the page has them
    std::u32string glyphs;
    std::string shown;  // one character, or one for each glyph
  };
  const std::vector<Family> families = {
      {"arrows as\n.BR \"> < ^ v\"", U"→←↑↓►◄▲▼", "><^v><^v"},
      {"card suits and suns as\n.BR * ,", U"♥♦♣♠☼", "*"},
      {"faces and circles as\n.BR o .", U"☺☻•○", "o"},
      {"frames as\n.BR + \", \" \\- \", \" =\nand\n.BR | )", U"╔═─║", "+=-|"},
      {"a letter\nwithout its accent", U"éüÄñâ", "euAna"},
      {"a Greek letter as its Latin one", U"αΓπΣΩ", "aGpSO"},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.words);
    EXPECT_NE(page.find(family.words), std::string::npos) << "tramo(1) no longer says this";
    for (std::size_t k = 0; k < family.glyphs.size(); ++k) {
      const int code = codeOfGlyph(family.glyphs[k]);
      ASSERT_GE(code, 0);
      EXPECT_EQ(nearestAscii(static_cast<std::uint8_t>(code)),
                family.shown.size() == 1 ? family.shown[0] : family.shown[k])
          << "byte " << code;
    }
  }
  // "the shades as its checkerboard and the blocks as its block"
  EXPECT_NE(page.find("the shades as\nits checkerboard and the blocks as its block"), std::string::npos);
  for (char32_t glyph : std::u32string(U"░▒▓")) EXPECT_EQ(lineShape(codeOfGlyph(glyph)), LineShape::shade);
  for (char32_t glyph : std::u32string(U"█▄▌▐▀■")) EXPECT_EQ(lineShape(codeOfGlyph(glyph)), LineShape::block);
}

}  // namespace
}  // namespace tramo
