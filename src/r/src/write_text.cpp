// Character values into the code page of the file written.
#include "write_text.h"

#include <langinfo.h>

#include <cstring>

#include "format/read_back.h"

namespace tramo::r {

namespace {

void appendLatin1AsUtf8(const unsigned char* in, std::size_t count, std::string& out) {
  out.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned char c = in[k];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

// Through UTF-8, with every check the readers' decoding makes: the way of
// UTF-8 strings, and of latin1 strings whose fast way met a byte it could
// not take.
std::string storeUtf8(TextTarget& target, const std::string& given, std::uint8_t* to) {
  if (const char* why = textReadBackProblem(given)) return why;
  target.bytes.clear();
  if (std::string problem = encodeText(target.encoder, given, target.bytes); !problem.empty()) return problem;
  if (target.bytes.size() > static_cast<std::size_t>(characterValueBytes))
    return "the text is " + std::to_string(target.bytes.size()) + " bytes long; a character value holds 12";
  std::memset(to, ' ', characterValueBytes);
  std::memcpy(to, target.bytes.data(), target.bytes.size());
  // What a reader will make of it, by the readers' own decoding rule:
  // trailing blanks, too, would not come back.
  target.back.clear();
  decodeText(target.decoder, to, characterValueBytes, target.back);
  if (target.back != given) return "\"" + given + "\" would read back as \"" + target.back + "\"";
  return {};
}

}  // namespace

std::string openTextTarget(TextTarget& target, FileVariant form) {
  if (std::string problem = openEncoder(target.encoder, defaultEncoding(form)); !problem.empty()) return problem;
  if (std::string problem = openDecoder(target.decoder, defaultEncoding(form)); !problem.empty()) return problem;
  const char* codeset = ::nl_langinfo(CODESET);
  target.nativeIsUtf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    target.fromLatin1[static_cast<std::size_t>(b)] = -1;
    appendLatin1AsUtf8(&byte, 1, target.utf8);
    // A control character or a character the code page lacks is left to the
    // slow way, which says why; so is a text ending in a blank (trimmed).
    if (b < 0x20 || textReadBackProblem(target.utf8)) continue;
    std::string out;
    if (!encodeText(target.encoder, target.utf8, out).empty() || out.size() != 1) continue;
    const auto stored = static_cast<std::uint8_t>(out[0]);
    if (decodeText(target.decoder, &stored, 1) != target.utf8) continue;
    target.fromLatin1[static_cast<std::size_t>(b)] = stored;
  }
  return {};
}

std::string storeText(TextTarget& target, SEXP element, std::uint8_t* to) {
  const auto* chars = reinterpret_cast<const unsigned char*>(CHAR(element));
  const auto length = static_cast<std::size_t>(LENGTH(element));
  const cetype_t marked = Rf_getCharCE(element);
  if (marked == CE_BYTES) return "the string is marked as bytes, of no encoding; mark it with Encoding()";
  if (marked == CE_LATIN1) {
    // Byte for byte: no UTF-8 on the way.
    bool fast = length <= static_cast<std::size_t>(characterValueBytes);
    for (std::size_t k = 0; fast && k < length; ++k) fast = target.fromLatin1[chars[k]] >= 0;
    if (length > 0 && chars[length - 1] == ' ') fast = false;
    if (fast) {
      std::memset(to, ' ', characterValueBytes);
      for (std::size_t k = 0; k < length; ++k) to[k] = static_cast<std::uint8_t>(target.fromLatin1[chars[k]]);
      return {};
    }
    appendLatin1AsUtf8(chars, length, target.utf8);
    return storeUtf8(target, target.utf8, to);
  }
  bool ascii = true;
  for (std::size_t k = 0; ascii && k < length; ++k) ascii = chars[k] < 0x80;
  if (ascii || marked == CE_UTF8 || target.nativeIsUtf8) {
    target.utf8.assign(reinterpret_cast<const char*>(chars), length);
    return storeUtf8(target, target.utf8, to);
  }
  // The locale's own encoding, not UTF-8: R translates it, into memory
  // given back at once.
  const void* mark = vmaxget();
  const char* translated = nullptr;
  withRJumps([&] { translated = Rf_translateCharUTF8(element); });
  target.utf8 = translated;
  vmaxset(mark);
  return storeUtf8(target, target.utf8, to);
}

}  // namespace tramo::r
