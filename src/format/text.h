// Text in system files: character values, names and comment records are
// bytes in the code page of the machine that wrote them (code page 437 on
// PCs, Mac OS Roman on Macintoshes). A decoder turns them into UTF-8 and an
// encoder turns UTF-8 back into those bytes, both through the C library's
// iconv.
//
// Decoding trims trailing blanks and NULs. One rule holds for every front
// end (exports, info, the Python module): TAB, LF and CR are text and are
// kept; every other C0 control character (U+0000..U+001F), DEL and every C1
// control character (U+0080..U+009F, which latin1 and cp1252 bytes can
// give) becomes U+FFFD, as does a byte that does not decode. The code page
// 437 glyphs for control bytes are not used, so that a value means the same
// in every encoding. Both replacements are counted. Writers carry the kept
// three by their format's quoting or escapes.
//
// glibc's MACINTOSH table differs from Apple's own in two places; Apple's
// are used: 0xC6 is U+2206 INCREMENT (glibc: U+0394) and 0xF0 the Apple
// logo U+F8FF (glibc: U+E01E).
#pragma once

#include <iconv.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/system_file.h"

namespace tramo {

// The encoding names users give, and "raw" for the bytes as stored.
inline constexpr std::string_view rawEncoding = "raw";
// cp437 for the PC form, macroman for the Macintosh form.
std::string_view defaultEncoding(FileVariant form);
// The iconv name for a user's encoding name (cp437, macroman, cp850,
// latin1, cp1252, utf-8 and a few spellings of each); nothing when unknown.
[[nodiscard]] std::optional<std::string_view> iconvNameOf(std::string_view encoding);
// The names accepted, for messages: "cp437, macroman, ...".
std::string knownEncodings();

// Decodes text of one encoding. Opens its iconv descriptor once; a single-
// byte encoding is decoded through a table that iconv filled at opening.
struct TextDecoder {
  std::string encoding;  // the canonical user name, e.g. "macroman"
  bool raw = false;      // bytes kept as they are (trailing blanks and NULs still trimmed)
  bool singleByte = false;
  std::array<std::string, 256> table;  // UTF-8 of each byte, single-byte encodings
  std::array<bool, 256> undecodable{};
  std::array<bool, 256> control{};  // the byte decodes to a replaced control character
  iconv_t descriptor = reinterpret_cast<iconv_t>(-1);
  std::int64_t replacedBytes = 0;     // bytes that did not decode
  std::int64_t replacedControls = 0;  // control characters replaced (not TAB, LF, CR)

  TextDecoder() = default;
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;
  TextDecoder(TextDecoder&& other) noexcept;
  TextDecoder& operator=(TextDecoder&& other) noexcept;
  ~TextDecoder();
};

// True for the characters decoding replaces: every C0 control character but
// TAB, LF and CR, DEL and every C1 control character.
[[nodiscard]] bool isReplacedControl(char32_t c);

// Opens a decoder for `encoding` ("raw" included). Returns the problem in
// words ("unknown encoding NAME; known: ..."), empty on success.
std::string openDecoder(TextDecoder& decoder, std::string_view encoding);
// Appends the UTF-8 text of `count` bytes to `out` (raw: the bytes).
void decodeText(TextDecoder& decoder, const std::uint8_t* bytes, std::size_t count, std::string& out);
std::string decodeText(TextDecoder& decoder, const std::uint8_t* bytes, std::size_t count);
// The same without trimming: every byte stands for itself ("CITY    $   ").
std::string decodeUntrimmed(TextDecoder& decoder, const std::uint8_t* bytes, std::size_t count);

// Encodes UTF-8 text into an encoding's bytes.
struct TextEncoder {
  std::string encoding;
  bool raw = false;  // the text's bytes are the stored bytes
  bool macRoman = false;
  iconv_t descriptor = reinterpret_cast<iconv_t>(-1);

  TextEncoder() = default;
  TextEncoder(const TextEncoder&) = delete;
  TextEncoder& operator=(const TextEncoder&) = delete;
  TextEncoder(TextEncoder&& other) noexcept;
  TextEncoder& operator=(TextEncoder&& other) noexcept;
  ~TextEncoder();
};

std::string openEncoder(TextEncoder& encoder, std::string_view encoding);
// The bytes of `text` in the encoder's encoding into `out`. Returns the
// problem ("U+4E2D has no byte in cp437", "not valid UTF-8"), empty on success.
std::string encodeText(TextEncoder& encoder, std::string_view text, std::string& out);

}  // namespace tramo
