#include "format/text.h"

#include <cerrno>
#include <new>
#include <utility>

#include "platform/host/cp437.h"

namespace tramo {

namespace {

struct EncodingName {
  std::string_view name;   // canonical
  std::string_view iconv;  // glibc's name
  std::string_view spellings[4];
};

constexpr EncodingName encodingNames[] = {
    {"cp437", "IBM437", {"ibm437", "437", "dos"}},
    {"macroman", "MACINTOSH", {"mac_roman", "mac-roman", "macintosh", "mac"}},
    {"cp850", "IBM850", {"ibm850", "850"}},
    {"latin1", "ISO-8859-1", {"latin-1", "iso-8859-1", "iso8859-1", "l1"}},
    {"cp1252", "CP1252", {"windows-1252", "1252"}},
    {"utf-8", "UTF-8", {"utf8"}},
};

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

const EncodingName* findEncoding(std::string_view encoding) {
  const std::string lower = lowerCase(encoding);
  for (const auto& entry : encodingNames) {
    if (lower == entry.name) return &entry;
    for (auto spelling : entry.spellings)
      if (!spelling.empty() && lower == spelling) return &entry;
  }
  return nullptr;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// The one rule for text from every front end: TAB, LF and CR are text and
// stay; every other C0 character, DEL and every C1 character is replaced.
bool isControl(char32_t c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c < 0xA0); }

}  // namespace

bool isReplacedControl(char32_t c) { return isControl(c); }

namespace {

// Where glibc's MACINTOSH table and Apple's part.
constexpr std::pair<std::uint8_t, char32_t> appleRomanOverrides[] = {{0xC6, 0x2206}, {0xF0, 0xF8FF}};

void closeDescriptor(iconv_t& descriptor) {
  if (descriptor != reinterpret_cast<iconv_t>(-1)) iconv_close(descriptor);
  descriptor = reinterpret_cast<iconv_t>(-1);
}

// One run of input through iconv; the bytes that do not convert become
// U+FFFD. Returns the count of bytes replaced.
std::int64_t convertRun(iconv_t descriptor, const std::uint8_t* bytes, std::size_t count, std::string& out) {
  std::int64_t replaced = 0;
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
  std::size_t inLeft = count;
  char buffer[256];
  while (inLeft > 0) {
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    const std::size_t result = iconv(descriptor, &in, &inLeft, &to, &toLeft);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (result != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // An invalid or incomplete sequence: one byte is replaced and the rest
    // goes on from the next byte.
    out += replacement;
    ++replaced;
    ++in;
    --inLeft;
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  }
  return replaced;
}

// Replaces control characters in UTF-8 text from `from` on; returns how
// many. iconv's output is valid UTF-8: a C1 character is C2 80..C2 9F.
std::int64_t replaceControls(std::string& text, std::size_t from) {
  std::int64_t replaced = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (b < 0x80 && isControl(b))
      length = 1;
    else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      length = 2;  // the second byte is a continuation byte, 0x80..0x9F
    if (length == 0) continue;
    text.replace(i, length, replacement);
    i += replacement.size() - 1;
    ++replaced;
  }
  return replaced;
}

}  // namespace

std::string_view defaultEncoding(FileVariant form) { return form == FileVariant::pc ? "cp437" : "macroman"; }

std::optional<std::string_view> iconvNameOf(std::string_view encoding) {
  if (const EncodingName* entry = findEncoding(encoding)) return entry->iconv;
  return std::nullopt;
}

std::string knownEncodings() {
  std::string list;
  for (const auto& entry : encodingNames) list += (list.empty() ? "" : ", ") + std::string(entry.name);
  return list + ", " + std::string(rawEncoding);
}

TextDecoder::TextDecoder(TextDecoder&& other) noexcept { *this = std::move(other); }
TextDecoder& TextDecoder::operator=(TextDecoder&& other) noexcept {
  if (this == &other) return *this;
  closeDescriptor(descriptor);
  encoding = std::move(other.encoding);
  raw = other.raw;
  singleByte = other.singleByte;
  table = std::move(other.table);
  undecodable = other.undecodable;
  control = other.control;
  descriptor = std::exchange(other.descriptor, reinterpret_cast<iconv_t>(-1));
  replacedBytes = other.replacedBytes;
  replacedControls = other.replacedControls;
  return *this;
}
TextDecoder::~TextDecoder() { closeDescriptor(descriptor); }

std::string openDecoder(TextDecoder& decoder, std::string_view encoding) {
  closeDescriptor(decoder.descriptor);
  decoder.replacedBytes = decoder.replacedControls = 0;
  if (lowerCase(encoding) == rawEncoding) {
    decoder.encoding = rawEncoding;
    decoder.raw = true;
    return {};
  }
  const EncodingName* entry = findEncoding(encoding);
  if (!entry) return "unknown encoding " + std::string(encoding) + "; known: " + knownEncodings();
  decoder.raw = false;
  decoder.encoding = entry->name;
  decoder.descriptor = iconv_open("UTF-8", std::string(entry->iconv).c_str());
  if (decoder.descriptor == reinterpret_cast<iconv_t>(-1)) {
    // Every encoding of the table is one the C library ships: its
    // conversion fails to load for want of memory (the library then says
    // EINVAL too), or where its conversion modules were removed.
    if (errno == ENOMEM) throw std::bad_alloc();
    return "the C library cannot load its conversion from " + std::string(entry->name) +
           " (out of memory, or its conversion modules are missing)";
  }
  // An encoding in which every byte stands alone is read through a table,
  // filled here by iconv, so that a value costs no call into iconv.
  decoder.singleByte = entry->name != "utf-8";
  if (decoder.singleByte) {
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      std::string& text = decoder.table[byte];
      text.clear();
      decoder.undecodable[byte] = convertRun(decoder.descriptor, &byte, 1, text) != 0;
      // latin1 and cp850 give C1 controls for some bytes above 0x7F.
      decoder.control[byte] = replaceControls(text, 0) != 0;
    }
    if (entry->name == "macroman")
      for (auto [byte, codePoint] : appleRomanOverrides) {
        decoder.table[byte].clear();
        appendUtf8(decoder.table[byte], codePoint);
      }
  }
  return {};
}

namespace {

void decodeBytes(TextDecoder& decoder, const std::uint8_t* bytes, std::size_t count, std::string& out);

}  // namespace

void decodeText(TextDecoder& decoder, const std::uint8_t* bytes, std::size_t count, std::string& out) {
  while (count > 0 && (bytes[count - 1] == ' ' || bytes[count - 1] == 0)) --count;
  decodeBytes(decoder, bytes, count, out);
}

std::string decodeUntrimmed(TextDecoder& decoder, const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  decodeBytes(decoder, bytes, count, out);
  return out;
}

namespace {

void decodeBytes(TextDecoder& decoder, const std::uint8_t* bytes, std::size_t count, std::string& out) {
  if (decoder.raw) {
    out.append(reinterpret_cast<const char*>(bytes), count);
    return;
  }
  if (decoder.singleByte) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = bytes[i];
      if (b < 0x80) {
        if (isControl(b)) {
          out += replacement;
          ++decoder.replacedControls;
        } else {
          out += static_cast<char>(b);
        }
        continue;
      }
      out += decoder.table[b];
      if (decoder.undecodable[b]) ++decoder.replacedBytes;
      if (decoder.control[b]) ++decoder.replacedControls;
    }
    return;
  }
  const std::size_t start = out.size();
  decoder.replacedBytes += convertRun(decoder.descriptor, bytes, count, out);
  decoder.replacedControls += replaceControls(out, start);
}

}  // namespace

std::string decodeText(TextDecoder& decoder, const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  decodeText(decoder, bytes, count, out);
  return out;
}

TextEncoder::TextEncoder(TextEncoder&& other) noexcept { *this = std::move(other); }
TextEncoder& TextEncoder::operator=(TextEncoder&& other) noexcept {
  if (this == &other) return *this;
  closeDescriptor(descriptor);
  encoding = std::move(other.encoding);
  raw = other.raw;
  macRoman = other.macRoman;
  descriptor = std::exchange(other.descriptor, reinterpret_cast<iconv_t>(-1));
  return *this;
}
TextEncoder::~TextEncoder() { closeDescriptor(descriptor); }

std::string openEncoder(TextEncoder& encoder, std::string_view encoding) {
  closeDescriptor(encoder.descriptor);
  if (lowerCase(encoding) == rawEncoding) {
    encoder.encoding = rawEncoding;
    encoder.raw = true;
    return {};
  }
  const EncodingName* entry = findEncoding(encoding);
  if (!entry) return "unknown encoding " + std::string(encoding) + "; known: " + knownEncodings();
  encoder.raw = false;
  encoder.encoding = entry->name;
  encoder.macRoman = entry->name == "macroman";
  encoder.descriptor = iconv_open(std::string(entry->iconv).c_str(), "UTF-8");
  if (encoder.descriptor == reinterpret_cast<iconv_t>(-1)) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return "the C library cannot load its conversion to " + std::string(entry->name) +
           " (out of memory, or its conversion modules are missing)";
  }
  return {};
}

std::string encodeText(TextEncoder& encoder, std::string_view text, std::string& out) {
  out.clear();
  if (encoder.raw) {
    out.assign(text);
    return {};
  }
  std::string input(text);
  if (encoder.macRoman) {
    // Apple's code points for the two bytes where glibc's table differs.
    for (auto [byte, codePoint] : appleRomanOverrides) {
      std::string from;
      appendUtf8(from, codePoint);
      for (std::size_t at; (at = input.find(from)) != std::string::npos;) {
        std::string to;
        appendUtf8(to, byte == 0xC6 ? char32_t{0x0394} : char32_t{0xE01E});
        input.replace(at, from.size(), to);
      }
    }
  }
  iconv(encoder.descriptor, nullptr, nullptr, nullptr, nullptr);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    const std::size_t result = iconv(encoder.descriptor, &in, &inLeft, &to, &toLeft);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (errno == EILSEQ) {
      // Either not UTF-8 at all or a character the encoding lacks.
      const auto lead = static_cast<unsigned char>(*in);
      const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
      std::u32string one;
      char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
      bool valid = length > 0 && inLeft >= static_cast<std::size_t>(length);
      for (int k = 1; valid && k < length; ++k) {
        const auto next = static_cast<unsigned char>(in[k]);
        valid = (next & 0xC0) == 0x80;
        codePoint = (codePoint << 6) | (next & 0x3F);
      }
      if (!valid) return "not valid UTF-8";
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
      return std::string(name) + " has no byte in " + encoder.encoding;
    }
    return "not valid UTF-8";
  }
  return {};
}

}  // namespace tramo
