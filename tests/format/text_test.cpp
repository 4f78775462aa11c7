/*
 * Checks the conversion between the bytes of stored text and UTF-8, in both directions. A decoder
 * or encoder is first opened by encoding name, where an empty result means success and other text
 * is the error message, and is then used for any number of values. The decoder keeps running
 * counts of the control characters and undecodable bytes it replaced, so the tests read those
 * counts after decoding. Decoding trims the end of a value unless the untrimmed call is used.
 */
#include "format/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/codepage_table.h"
#include "platform/host/cp437.h"

namespace tramo {
namespace {

std::string utf8(char32_t c) {
  std::string text;
  appendUtf8(text, c);
  return text;
}

// Opens the decoder on each call before decoding. Pass `keep` to read the replacement counts
// afterwards; without it the decoder is gone on return.
std::string decoded(std::string_view encoding, std::string_view bytes, TextDecoder* keep = nullptr) {
  TextDecoder local;
  TextDecoder& decoder = keep ? *keep : local;
  EXPECT_EQ(openDecoder(decoder, encoding), "");
  return decodeText(decoder, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// U+FFFD in UTF-8: one character, three bytes.
const std::string replacement = "\xEF\xBF\xBD";

// Every byte above 127 decodes as Python's codecs decode it, and encodes
// back to itself.
TEST(TextTest, HighBytesMatchPythonsCodecs) {
  struct Case {
    const char* encoding;
    const char32_t* expected;
  };
  for (Case c : {Case{"macroman", test::macRomanHigh}, Case{"cp437", test::cp437High}}) {
    SCOPED_TRACE(c.encoding);
    TextDecoder decoder;
    TextEncoder encoder;
    ASSERT_EQ(openDecoder(decoder, c.encoding), "");
    ASSERT_EQ(openEncoder(encoder, c.encoding), "");
    for (int b = 0x80; b <= 0xFF; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      // The tables begin at byte 0x80, so byte 0x82 is looked up at index 2. The no-break space at
      // 0xFF in cp437 must survive the trimming of blanks.
      EXPECT_EQ(decodeText(decoder, &byte, 1), utf8(c.expected[b - 0x80])) << "byte " << b;
      std::string back;
      EXPECT_EQ(encodeText(encoder, utf8(c.expected[b - 0x80]), back), "") << "byte " << b;
      EXPECT_EQ(back, std::string(1, static_cast<char>(byte))) << "byte " << b;
    }
    // One decoder served all 128 bytes and its count adds up, so a single check covers them.
    EXPECT_EQ(decoder.replacedBytes, 0);
  }
}

TEST(TextTest, EncodingNames) {
  EXPECT_EQ(defaultEncoding(FileVariant::pc), "cp437");
  EXPECT_EQ(defaultEncoding(FileVariant::mac), "macroman");
  struct Case {
    const char* given;
    const char* canonical;
  };
  // Case, hyphens and underscores may vary in a given name; the decoder stores the canonical
  // spelling.
  for (Case c : {Case{"cp437", "cp437"}, Case{"MacRoman", "macroman"}, Case{"mac_roman", "macroman"},
                 Case{"cp850", "cp850"}, Case{"latin1", "latin1"}, Case{"ISO-8859-1", "latin1"},
                 Case{"cp1252", "cp1252"}, Case{"utf-8", "utf-8"}, Case{"UTF8", "utf-8"}}) {
    TextDecoder decoder;
    EXPECT_EQ(openDecoder(decoder, c.given), "") << c.given;
    EXPECT_EQ(decoder.encoding, c.canonical);
    TextEncoder encoder;
    EXPECT_EQ(openEncoder(encoder, c.given), "") << c.given;
  }
  TextDecoder decoder;
  EXPECT_EQ(openDecoder(decoder, "ebcdic"),
            "unknown encoding ebcdic; known: cp437, macroman, cp850, latin1, cp1252, utf-8, raw");
  TextEncoder encoder;
  EXPECT_NE(openEncoder(encoder, ""), "");
}

TEST(TextTest, TrimsBlanksAndNulsAndReplacesControls) {
  struct Case {
    const char* encoding;
    std::string bytes;
    std::string text;
    int controls;
  };
  // Strings with a NUL inside are given a length, since the literal alone would end at the first
  // NUL. Trailing NULs and blanks go in any mixture and are not counted, while a NUL between
  // characters is replaced and counted as a control.
  const std::vector<Case> cases = {
      {"cp437", "ABC         ", "ABC", 0},
      {"cp437", std::string("AB\0\0 \0", 6), "AB", 0},
      {"cp437", "  AB  ", "  AB", 0},  // leading blanks belong to a value
      {"cp437", std::string("A\0B", 3), "A" + replacement + "B", 1},
      // TAB, LF and CR are text; ESC, BEL, DEL and the C1 range are not.
      {"cp437", "A\tB\r\n\x1B[2J\x07", "A\tB\r\n" + replacement + "[2J" + replacement, 2},
      {"macroman", "\x7F\x8E", replacement + "\xC3\xA9", 1},
      {"utf-8", "\x1B\xC3\xA9\t", replacement + "\xC3\xA9\t", 1},
      {"utf-8", "\xC2\x85\xC2\x9F\xC2\xA0", replacement + replacement + "\xC2\xA0", 2},
      // Single-byte encodings whose high bytes give C1 controls.
      {"latin1", "a\x85\x9F\xA0\xE9", "a" + replacement + replacement + "\xC2\xA0\xC3\xA9", 2},
      {"cp1252", "\x85\x80", "\xE2\x80\xA6\xE2\x82\xAC", 0},
      {"cp850", "\x85\x0A", "\xC3\xA0\n", 0},
      {"cp437", "            ", "", 0},
  };
  for (const Case& c : cases) {
    TextDecoder decoder;
    // A new decoder for each row keeps one row's counts out of the next.
    EXPECT_EQ(decoded(c.encoding, c.bytes, &decoder), c.text) << c.encoding << " " << c.bytes;
    EXPECT_EQ(decoder.replacedControls, c.controls) << c.bytes;
    EXPECT_EQ(decoder.replacedBytes, 0);
  }
}

// Whatever the encoding, no byte decodes to a control character other
// than TAB, LF and CR.
TEST(TextTest, NoEncodingLetsAControlThrough) {
  // "raw" is left out because it passes control bytes through unchanged.
  for (const char* encoding : {"cp437", "macroman", "cp850", "latin1", "cp1252", "utf-8"}) {
    SCOPED_TRACE(encoding);
    TextDecoder decoder;
    ASSERT_EQ(openDecoder(decoder, encoding), "");
    for (int b = 1; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      // Untrimmed, so that a lone blank is checked too instead of vanishing.
      const std::string text = decodeUntrimmed(decoder, &byte, 1);
      const bool kept = b == '\t' || b == '\n' || b == '\r';
      for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        EXPECT_FALSE((c < 0x20 && !kept) || c == 0x7F) << "byte " << b;
        // U+0080 to U+009F are the byte C2 followed by 80 to 9F in UTF-8; C2 A0 is the no-break
        // space and may pass.
        EXPECT_FALSE(c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            << "byte " << b;
      }
    }
  }
}

TEST(TextTest, UndecodableBytesAreReplacedAndCounted) {
  // The first literal below is split because "b" is a hex digit and would otherwise be read as
  // part of the \x81 escape.
  TextDecoder decoder;
  // cp1252 has no character at 0x81; a lone continuation byte and a cut
  // sequence are not UTF-8.
  EXPECT_EQ(decoded("cp1252",
                    "a\x81"
                    "b\x80",
                    &decoder),
            "a" + replacement + "b\xE2\x82\xAC");
  EXPECT_EQ(decoder.replacedBytes, 1);
  TextDecoder utf;
  EXPECT_EQ(decoded("utf-8",
                    "\x80"
                    "ok\xC3",
                    &utf),
            replacement + "ok" + replacement);
  // The C3 that ends the value is replaced at once, not held back to be joined with the next
  // value.
  EXPECT_EQ(utf.replacedBytes, 2);
  // Counts add up over values: one descriptor serves them all.
  std::string more = "\xFF";
  decodeText(utf, reinterpret_cast<const std::uint8_t*>(more.data()), 1);
  EXPECT_EQ(utf.replacedBytes, 3);
}

TEST(TextTest, UntrimmedKeepsThePadding) {
  TextDecoder decoder;
  ASSERT_EQ(openDecoder(decoder, "utf-8"), "");
  // Twelve bytes: two for the accented letter, T, five blanks, the dollar sign, a NUL and two
  // blanks. Only the NUL changes.
  const std::string bytes("\xC3\xA9T     $\0  ", 12);
  EXPECT_EQ(decodeUntrimmed(decoder, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
            "\xC3\xA9T     $" + replacement + "  ");
}

TEST(TextTest, RawKeepsTheBytes) {
  TextDecoder decoder;
  // Raw still trims the end: of seven bytes the two blanks and the last NUL go, while the NUL
  // before X stays.
  EXPECT_EQ(decoded("raw", std::string("\x8E\x01\0X  \0", 7), &decoder), std::string("\x8E\x01\0X", 4));
  EXPECT_EQ(decoder.replacedControls, 0);
}

TEST(TextTest, EncodingErrors) {
  TextEncoder encoder;
  ASSERT_EQ(openEncoder(encoder, "cp437"), "");
  std::string out;
  EXPECT_EQ(encodeText(encoder, "caf\xC3\xA9", out), "");
  EXPECT_EQ(out, "caf\x82");
  // E4 B8 AD is well-formed UTF-8 for U+4E2D, so the error names the character; the FF below can
  // never occur in UTF-8 and gets the other message.
  EXPECT_EQ(encodeText(encoder, "\xE4\xB8\xAD", out), "U+4E2D has no byte in cp437");
  EXPECT_EQ(encodeText(encoder, "a\xFF", out), "not valid UTF-8");
  TextEncoder mac;
  ASSERT_EQ(openEncoder(mac, "macroman"), "");
  // Apple's code points where glibc's table has others.
  EXPECT_EQ(encodeText(mac, "\xE2\x88\x86\xEF\xA3\xBF", out), "");
  // U+2206 gives C6 and U+F8FF gives F0. `out` was used by the calls above, so equality also shows
  // that nothing of their output remains.
  EXPECT_EQ(out, "\xC6\xF0");
}

TEST(TextTest, DecodersMove) {
  TextDecoder first;
  ASSERT_EQ(openDecoder(first, "utf-8"), "");
  // `second` is never opened itself, so the move has to carry the open encoding over.
  TextDecoder second = std::move(first);
  std::string bytes = "\xC3\xA9";
  EXPECT_EQ(decodeText(second, reinterpret_cast<const std::uint8_t*>(bytes.data()), 2), "\xC3\xA9");
}

}  // namespace
}  // namespace tramo
