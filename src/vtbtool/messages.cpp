/*
 * Writes data to a stream while keeping its first error, prints messages on standard error, and
 * turns arbitrary bytes into text fit for a terminal or for JSON. The escaping, JSON and width
 * functions step through their input with utf8At; where it returns 0 they handle one byte by
 * itself and move on, so bad input never stops them. fail, notice and usage escape the texts they
 * are given before printing them. Write errors gather in Output, so a caller can write freely but
 * must call flushOutput at the end to learn the outcome.
 */
#include "vtbtool/messages.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "platform/dos/dos.h"
#include "platform/host/cp437.h"
#include "vtbtool/stop.h"

namespace tramo {

namespace {

// The length of the UTF-8 sequence at `at` and its character, or 0 when the
// bytes there are not UTF-8 (overlong forms and surrogates included).
std::size_t utf8At(std::string_view text, std::size_t at, char32_t& character) {
  // The cast keeps bytes above 127 positive where char is signed. `at` must lie inside the text,
  // since the lead byte is read before any length check.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80                   ? 1
                       : lead >= 0xC2 && lead < 0xE0 ? 2
                       : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xF0 && lead < 0xF5 ? 4
                                                     : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For E2 82 AC that gives 2, then 0x82, then 0x20AC.
  character = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    character = (character << 6) | (byte(at + i) & 0x3F);
  }
  // The smallest character that needs each length, indexed by length. E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong; F4 90 80 80 gives 0x110000 and fails the upper bound.
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (character < least[length] || character > 0x10FFFF || (character >= 0xD800 && character < 0xE000)) return 0;
  return length;
}

// The characters that reorder the text around them on a terminal that
// follows the bidirectional algorithm: a name holding one can make a
// message read otherwise than it is.
bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendCodePoint(std::string& shown, char32_t character) {
  char escape[16];
  std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(character));
  shown += escape;
}

// The escapes of one text: control characters, bytes that are not UTF-8
// and bidi controls; a backslash doubled only when `doubleBackslash`.
std::string escapedText(std::string_view name, bool doubleBackslash);

void appendEscape(std::string& shown, unsigned char byte) {
  static constexpr char letters[] = "abtnvfr";  // \a is 7 ... \r is 13
  if (byte >= 7 && byte <= 13) {
    shown += '\\';
    shown += letters[byte - 7];
    return;
  }
  char octal[8];
  // Always three digits, so that a digit following in the text cannot be read as part of the
  // escape: ESC before "1" gives \0331.
  std::snprintf(octal, sizeof octal, "\\%03o", byte);
  shown += octal;
}

}  // namespace

// Only the first failure is recorded, and later calls still try to write. EIO stands in for an
// errno of 0, because an error of 0 means that nothing failed.
void put(Output& output, std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), output.file) != text.size() && output.error == 0)
    output.error = errno != 0 ? errno : EIO;
}

void putf(Output& output, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  if (std::vfprintf(output.file, format, arguments) < 0 && output.error == 0) output.error = errno != 0 ? errno : EIO;
  va_end(arguments);
}

bool flushOutput(Output& output) {
  if (std::fflush(output.file) != 0 && output.error == 0) output.error = errno != 0 ? errno : EIO;
  // The stream's own error flag also catches writes that did not go through put or putf; their
  // errno is no longer known, hence EIO.
  if (std::ferror(output.file) && output.error == 0) output.error = EIO;
  return output.error == 0;
}

void fail(Tool& tool, std::string_view name, std::string_view reason) {
  // Set before the check for a stop, so that a run that ends silently still counts as failed.
  tool.status = exitSomeFileFailed;
  // A run that a signal ends says nothing more: what failed then failed
  // because the run was stopped.
  if (stopSignal() != 0) return;
  std::fprintf(tool.err, "vtbtool: %s: %s\n", shownName(name).c_str(), shownMessage(reason).c_str());
}

void notice(Tool& tool, std::string_view name, std::string_view text) {
  std::fprintf(tool.err, "vtbtool: %s: %s\n", shownName(name).c_str(), shownMessage(text).c_str());
}

int usage(Tool& tool, std::string_view message) {
  // Only the message is escaped; the usage text goes out as it is. The status is returned, not
  // stored in the tool.
  std::fprintf(tool.err, "vtbtool: %s\n%s", shownMessage(message).c_str(),
               tool.usage.empty() ? usageText.c_str() : tool.usage.c_str());
  return exitUsage;
}

namespace {

std::string escapedText(std::string_view name, bool doubleBackslash) {
  std::string shown;
  for (std::size_t i = 0; i < name.size();) {
    auto byte = static_cast<unsigned char>(name[i]);
    char32_t character = 0;
    std::size_t length = utf8At(name, i, character);
    // The backslash comes first because it is valid UTF-8 and would otherwise be copied single.
    // Since the escapes themselves are printable ASCII, a second pass with single backslashes
    // changes nothing.
    if (byte == '\\') {
      shown += doubleBackslash ? "\\\\" : "\\";
    } else if (length == 0) {
      appendEscape(shown, byte);
      length = 1;
    } else if (character < 0x20 || (character >= 0x7F && character < 0xA0)) {
      // Escaped byte by byte, not as a character: U+0085 is stored as C2 85 and shows as \302\205.
      for (std::size_t j = 0; j < length; ++j) appendEscape(shown, static_cast<unsigned char>(name[i + j]));
    } else if (isBidiControl(character)) {
      appendCodePoint(shown, character);
    } else {
      shown.append(name.substr(i, length));
    }
    i += std::max<std::size_t>(length, 1);
  }
  return shown;
}

}  // namespace

std::string shownName(std::string_view name) { return escapedText(name, true); }

std::string shownMessage(std::string_view text) { return escapedText(text, false); }

std::string cutToWidth(std::string_view text, std::size_t width) {
  std::size_t used = 0, end = 0;
  while (end < text.size()) {
    char32_t character = 0;
    std::size_t length = utf8At(text, end, character);
    if (length == 0) length = 1;
    const std::size_t columns = displayWidth(text.substr(end, length));
    // A character of no width still fits when the width is used up, so combining marks stay with
    // their letter. A wide one that would cross the edge is left out: two wide characters cut to
    // width 3 give one, 2 columns.
    if (used + columns > width) break;
    used += columns;
    end += length;
  }
  return std::string(text.substr(0, end));
}

std::string jsonString(std::string_view text, bool* valid) {
  std::string quoted = "\"";
  if (valid) *valid = true;
  for (std::size_t i = 0; i < text.size();) {
    char32_t character = 0;
    std::size_t length = utf8At(text, i, character);
    if (length == 0) {
      quoted += "\xEF\xBF\xBD";  // U+FFFD
      if (valid) *valid = false;
      ++i;
      continue;
    }
    if (character == '"' || character == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(character);
    } else if (character < 0x20 || (character >= 0x7F && character < 0xA0) || isBidiControl(character)) {
      // Six characters and the end fit, since each character that gets here lies below U+10000; no
      // surrogate pair is needed.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(character));
      quoted += escape;
    } else {
      quoted.append(text.substr(i, length));
    }
    i += length;
  }
  return quoted + "\"";
}

// The key goes in unescaped, so it must need no escaping in JSON. For key "name" and bytes 61 FF,
// the second member is "nameBytes": "61ff", which keeps what U+FFFD loses.
std::string jsonNameMember(std::string_view key, std::string_view name) {
  bool valid = true;
  std::string member = "\"" + std::string(key) + "\": " + jsonString(name, &valid);
  if (valid) return member;
  member += ", \"" + std::string(key) + "Bytes\": \"";
  for (char c : name) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    member += hex;
  }
  return member + "\"";
}

// Trimming takes off trailing spaces only, so a field of nothing but spaces becomes empty, while
// blanks inside or in front stay.
std::string textOf(const std::uint8_t* bytes, std::size_t count, bool trimBlanks, bool controlsAsGlyphs) {
  while (trimBlanks && count > 0 && bytes[count - 1] == ' ') --count;
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = bytes[i];
    const bool control = b < 0x20 || b == 0x7F;
    if (b < 128 && !(control && controlsAsGlyphs)) {
      text.push_back(static_cast<char>(b));
      continue;
    }
    appendUtf8(text, cp437Glyph(b));
  }
  return text;
}

std::size_t displayWidth(std::string_view text) {
  // wcwidth follows the thread's locale: C.UTF-8 is used whatever the
  // user's, so that the width is the same under every locale.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // uselocale changes this thread only and returns what was set before, which is put back before
  // the return. Without C.UTF-8 the locale stays as it is and each character counts as one column.
  const locale_t before = utf8 ? ::uselocale(utf8) : static_cast<locale_t>(0);
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t character = 0;
    std::size_t length = utf8At(text, i, character);
    if (length == 0) {
      ++width;
      ++i;
      continue;
    }
    const int columns = utf8 ? ::wcwidth(static_cast<wchar_t>(character)) : 1;
    // wcwidth gives -1 for what it cannot print; counting that as one column keeps the unsigned
    // sum from wrapping.
    width += static_cast<std::size_t>(columns < 0 ? 1 : columns);
    i += length;
  }
  if (utf8) ::uselocale(before);
  return width;
}

// Never cuts: a text already wider than `width` comes back whole, so a fixed column needs
// cutToWidth first.
std::string paddedToWidth(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t has = displayWidth(text);
  if (has < width) out.append(width - has, ' ');
  return out;
}

std::string hostWords(int error) { return std::strerror(error); }

// The DOS layer keeps only its own codes; each stands for the host errors
// that give it (see dosCodeFor), and the usual one speaks for them.
std::string hostWordsForDos(int dosCode) {
  switch (dosCode) {
    case dosFileNotFound:
    case dosPathNotFound:
      return hostWords(ENOENT);
    case dosTooManyOpenFiles:
      return hostWords(EMFILE);
    case dosAccessDenied:
      return hostWords(EACCES);
    case dosReadError:
      return hostWords(EIO);
    case dosWriteError:
      return hostWords(ENOSPC);
    case dosFileNotOpen:
      return hostWords(EBADF);
    default:
      return hostWords(EIO);
  }
}

}  // namespace tramo
