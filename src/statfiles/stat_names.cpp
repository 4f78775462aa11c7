// The names of Stata, SPSS and SAS transport variables, from clean names.

#include <locale.h>
#include <strings.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <set>
#include <string_view>
#include <vector>

#include "statfiles/stat_files.h"

namespace tramo {

namespace {

// What one format allows in a name.
struct NameRules {
  std::size_t maxLength;  // in characters for Stata, in bytes elsewhere
  bool lengthInCharacters;
  bool upperCase;        // SAS transport version 5 and SPSS portable files
  bool unicode;          // letters beyond ASCII are letters
  const char* extra;     // punctuation allowed after the first character
  bool underscoreFirst;  // "_" may begin a name (otherwise "V" is put before it)
  bool noFinalDot;
  bool caseBlind;  // names that differ only in case are the same name
};

NameRules rulesOf(StatFormat format) {
  switch (format) {
    case StatFormat::dta:
      return {32, true, false, true, "_", true, false, false};
    case StatFormat::sav:
    case StatFormat::zsav:
      return {64, false, false, true, "_.@#$", false, true, true};
    case StatFormat::por:
      // "#" is read back from a portable file as "$".
      return {8, false, true, false, "_.@$", false, true, true};
    case StatFormat::xpt:
      return {8, false, true, false, "_", true, false, true};
  }
  return {};
}

// The words each format reserves, in one table: a name that is one gets
// "_" after it. Stata's are told apart by case, the others' are not.
struct ReservedWords {
  StatFormat format;
  bool caseBlind;
  std::vector<std::string_view> words;
};
const std::vector<ReservedWords>& reservedWords() {
  static const std::vector<ReservedWords> table = {
      {StatFormat::dta, false, {"_all",  "_b",  "byte", "_coef", "_cons", "double", "float",
                                "if",    "in",  "int",  "long",  "_n",    "_N",     "_pi",
                                "_pred", "_rc", "_se",  "_skip", "strL",  "using",  "with"}},
      {StatFormat::sav, true, {"ALL", "AND", "BY", "EQ", "GE", "GT", "LE", "LT", "NE", "NOT", "OR", "TO", "WITH"}},
      // SAS's automatic variables, its lists of variables and its special
      // data set names.
      {StatFormat::xpt,
       true,
       {"_N_", "_ERROR_", "_ALL_", "_NUMERIC_", "_CHARACTER_", "_CHAR_", "_NULL_", "_DATA_", "_LAST_", "_INFILE_",
        "_IORC_", "_TEMPORARY_", "_CMD_", "_MSG_", "_I_", "_FILE_", "_IN_"}},
  };
  return table;
}

bool isReservedWord(StatFormat format, const std::string& name) {
  const StatFormat family = format == StatFormat::zsav || format == StatFormat::por ? StatFormat::sav : format;
  for (const ReservedWords& entry : reservedWords())
    if (entry.format == family)
      for (std::string_view word : entry.words)
        if (entry.caseBlind ? strcasecmp(std::string(word).c_str(), name.c_str()) == 0 : word == name) return true;
  return false;
}

// A name reserved by its form, which gets "_" before it: Stata's "str"
// followed by a digit (ReadStat refuses it whatever follows, in any case).
bool isReservedForm(StatFormat format, const std::string& name) {
  return format == StatFormat::dta && name.size() > 3 && strncasecmp(name.c_str(), "str", 3) == 0 && name[3] >= '0' &&
         name[3] <= '9';
}

bool isReserved(StatFormat format, const std::string& name) {
  return isReservedWord(format, name) || isReservedForm(format, name);
}

// The UTF-8 sequences of a text, one character each.
std::vector<std::string> charactersOf(const std::string& text) {
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - i);
    characters.push_back(text.substr(i, length));
    i += length;
  }
  return characters;
}

// A letter or digit beyond ASCII, by the C library's Unicode tables.
bool isUnicodeAlphanumeric(const std::string& character) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return false;
  wchar_t wide = 0;
  mbstate_t state{};
  const locale_t previous = ::uselocale(utf8);
  const std::size_t used = std::mbrtowc(&wide, character.data(), character.size(), &state);
  ::uselocale(previous);
  return used == character.size() && ::iswalnum_l(static_cast<wint_t>(wide), utf8) != 0;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The first `count` characters (Stata) or as many whole characters as fit
// in `count` bytes.
std::string cutName(const std::string& name, std::size_t count, bool inCharacters) {
  std::string cut;
  std::size_t taken = 0;
  for (const std::string& character : charactersOf(name)) {
    if (inCharacters ? taken + 1 > count : cut.size() + character.size() > count) break;
    cut += character;
    ++taken;
  }
  return cut;
}

std::string keyOf(const NameRules& rules, const std::string& name) {
  if (!rules.caseBlind) return name;
  std::string key = name;
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// One name by the format's rules, before uniqueness is settled.
std::string formatName(StatFormat format, const NameRules& rules, const std::string& clean) {
  std::string name;
  for (const std::string& character : charactersOf(clean)) {
    const char c = character[0];
    if (character.size() == 1 && (isAsciiLetter(c) || isAsciiDigit(c) || std::strchr(rules.extra, c) != nullptr) &&
        c != '\0')
      name += rules.upperCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    else if (character.size() > 1 && rules.unicode && isUnicodeAlphanumeric(character))
      name += character;
    else
      name += '_';
  }
  const auto first = static_cast<unsigned char>(name[0]);
  const bool letterFirst = isAsciiLetter(name[0]) || (first >= 0x80 && rules.unicode) ||
                           (name[0] == '_' && rules.underscoreFirst) ||
                           (name[0] == '@' && format != StatFormat::xpt && format != StatFormat::dta);
  if (!letterFirst) name = (rules.underscoreFirst ? "_" : "V") + name;
  // Cut, then respelled until no rule applies: a reserved word gets "_"
  // after it (cut to make room), a reserved form "_" before it.
  name = cutName(name, rules.maxLength, rules.lengthInCharacters);
  for (int round = 0; round < 4; ++round) {
    if (rules.noFinalDot && name.back() == '.') name.back() = '_';
    if (isReservedWord(format, name))
      name = cutName(name, rules.maxLength - 1, rules.lengthInCharacters) + "_";
    else if (isReservedForm(format, name))
      name = cutName("_" + name, rules.maxLength, rules.lengthInCharacters);
    else
      break;
  }
  return name;
}

}  // namespace

std::vector<std::string> statNames(StatFormat format, const std::vector<std::string>& cleanNames) {
  const NameRules rules = rulesOf(format);
  std::vector<std::string> wanted;
  std::set<std::string> taken;  // every name the variables would have themselves
  for (const std::string& clean : cleanNames) {
    wanted.push_back(formatName(format, rules, clean.empty() ? std::string("V") : clean));
    taken.insert(keyOf(rules, wanted.back()));
  }
  std::vector<std::string> names;
  std::set<std::string> given;
  for (const std::string& name : wanted) {
    if (given.insert(keyOf(rules, name)).second) {
      names.push_back(name);
      continue;
    }
    for (int suffix = 2;; ++suffix) {
      const std::string ending = "_" + std::to_string(suffix);
      std::string candidate = cutName(name, rules.maxLength - ending.size(), rules.lengthInCharacters) + ending;
      const std::string key = keyOf(rules, candidate);
      if (!given.count(key) && !taken.count(key) && !isReserved(format, candidate)) {
        given.insert(key);
        names.push_back(candidate);
        break;
      }
    }
  }
  return names;
}

}  // namespace tramo
