// The screen as text in the user's locale: the glyphs the final screen is
// printed with, and the locale's own characters.
#include <algorithm>
#include <cctype>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>

#include "platform/host/cp437.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_internal.h"

namespace tramo {

namespace {

// Turns the console's cells into text by looking each cell code up in a table of 256 strings,
// either UTF-8 or made for the current locale. The locale table and the two locale queries use the
// locale in force when they are called, and a program starts in the "C" locale, so useUsersLocale
// has to come first for the user's own characters. Spaces and zero cells both count as blank when
// a screen is trimmed. Word wrapping stands apart and uses no locale.
bool isBlank(std::uint8_t cell) { return cell == ' ' || cell == 0; }

}  // namespace

namespace terminal_internal {

void useUsersLocale() {
  if (std::setlocale(LC_ALL, "") != nullptr || std::setlocale(LC_CTYPE, "") != nullptr) return;
  // The order is the precedence setlocale itself gives these variables. The first one that is set
  // and not empty decides, even when it names no UTF-8: a later LANG would not have been in force
  // either.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == 0) continue;
    std::string name = value;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos)
      std::setlocale(LC_CTYPE, "C.UTF-8");
    return;
  }
}

bool localeHas(char32_t character) {
  char bytes[MB_LEN_MAX];
  // A zeroed state for each call, so that no earlier conversion can affect the answer.
  std::mbstate_t state = {};
  return std::wcrtomb(bytes, static_cast<wchar_t>(character), &state) != static_cast<std::size_t>(-1);
}

std::array<char32_t, 128> localeUpperHalf() {
  std::array<char32_t, 128> table = {};
  for (int b = 128; b < 256; ++b) {
    char byte = static_cast<char>(b);
    wchar_t c = 0;
    std::mbstate_t state = {};
    // Only a byte that is a whole character by itself gives 1. In a UTF-8 locale none from 128 up
    // does, so the table stays all zero there.
    if (std::mbrtowc(&c, &byte, 1, &state) == 1) table[static_cast<std::size_t>(b - 128)] = static_cast<char32_t>(c);
  }
  return table;
}

std::vector<std::string> wrapWords(const std::string& text, int width) {
  std::vector<std::string> rows;
  if (width <= 0) return rows;
  std::string row;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    // The 1 is the joining space. With width 5, "ab cd ef" gives "ab cd" (2 + 1 + 2 = 5 fits) and
    // then "ef" (5 + 1 + 2 = 8 does not).
    if (!row.empty() && row.size() + 1 + word.size() > static_cast<std::size_t>(width)) {
      rows.push_back(row);
      row.clear();
    }
    if (!row.empty()) row += ' ';
    row += word;
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

}  // namespace terminal_internal

const PrintedGlyphs& utf8Glyphs() {
  // Built once, at the first call, as it does not depend on the locale; the reference stays good
  // until the program ends.
  static const PrintedGlyphs glyphs = [] {
    PrintedGlyphs table;
    for (int code = 0; code < 256; ++code)
      appendUtf8(table[static_cast<std::size_t>(code)], cp437Glyph(static_cast<std::uint8_t>(code)));
    return table;
  }();
  return glyphs;
}

PrintedGlyphs localeGlyphs() {
  PrintedGlyphs table;
  for (int code = 0; code < 256; ++code) {
    auto byte = static_cast<std::uint8_t>(code);
    std::string& text = table[static_cast<std::size_t>(code)];
    char bytes[MB_LEN_MAX];
    std::mbstate_t state = {};
    // Line-drawing codes are treated as if the conversion had failed, so they take their nearest
    // ASCII character even where the locale could write them.
    std::size_t length = lineShape(byte) != LineShape::none
                             ? static_cast<std::size_t>(-1)
                             : std::wcrtomb(bytes, static_cast<wchar_t>(cp437Glyph(byte)), &state);
    if (length != static_cast<std::size_t>(-1))
      text.assign(bytes, length);
    else
      text = std::string(1, nearestAscii(byte));
  }
  return table;
}

std::string screenText(const Console& console, const PrintedGlyphs& glyphs) {
  std::string text;
  std::size_t keep = 0;  // length of text up to the end of the last row that is not blank
  for (int row = 1; row <= screenRows; ++row) {
    std::string line = screenLine(console, row);
    std::size_t length = line.size();
    while (length > 0 && isBlank(static_cast<std::uint8_t>(line[length - 1]))) --length;
    // The cast keeps codes from 128 up from becoming negative indexes where char is signed.
    for (std::size_t i = 0; i < length; ++i) text += glyphs[static_cast<std::uint8_t>(line[i])];
    text.push_back('\n');
    // Blank rows between filled ones stay as empty lines, while those after the last filled row
    // are cut: text on rows 1 and 3 alone gives three lines, and a blank screen gives an empty
    // string.
    if (length > 0) keep = text.size();
  }
  text.resize(keep);
  return text;
}

}  // namespace tramo
