// Variable names as data tools want them, and name records from such names.
//
// A clean name is the stored name record without the "$" that marks a
// character variable (its 9th byte), decoded, with leading and trailing
// blanks and NULs taken off. An empty clean name becomes "V" and the
// variable's position from 1 ("V7"). A name met again gets the first free
// suffix "_2", "_3", ... ("DUP", "DUP_2"). Names the file itself holds are
// never taken by a generated one: a stored "A_2" keeps its name, and a
// second "A" before it becomes "A_3". Names are compared exactly (case
// counts).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/system_file.h"
#include "format/text.h"

namespace tramo {

using NameRecord = std::array<std::uint8_t, nameRecordBytes>;

// True when the name record marks a character variable.
[[nodiscard]] inline bool isCharacterName(const NameRecord& record) {
  return record[characterMarkIndex] == characterMark;
}

// The decoded name without padding or mark, before duplicates are settled.
std::string plainName(TextDecoder& decoder, const NameRecord& record);
// The clean names of the first `count` name records, unique, in file order.
std::vector<std::string> cleanNames(TextDecoder& decoder, const NameRecord* records, int count);
inline std::vector<std::string> cleanNames(TextDecoder& decoder, const SystemFileHeader& header) {
  return cleanNames(decoder, header.variableNames.data(), header.variableCount);
}

// One variable of a header as the bindings show it.
struct HeaderVariable {
  std::string name;        // the clean name
  std::string storedName;  // the 12-byte record, every byte decoded, padding and mark included
  bool character = false;
  int index = 0;  // from 0
  int slot = 0;   // position among the values of its kind in a case
};
std::vector<HeaderVariable> headerVariables(TextDecoder& decoder, const SystemFileHeader& header);
// The comment records, decoded, in file order.
std::vector<std::string> headerComments(TextDecoder& decoder, const SystemFileHeader& header);

// The name record for a name given as text: encoded, padded with blanks,
// and for a character variable marked with "$" as its 9th byte. Returns the
// problem in words, empty on success. A name must be non-empty, hold no
// blank at either end and no control character (it would not read back as
// given), and fit: 12 bytes for a numeric variable, 8 before the mark for a
// character variable; a numeric name's 9th byte may not be "$".
std::string makeNameRecord(TextEncoder& encoder, std::string_view name, bool character, NameRecord& record);

}  // namespace tramo
