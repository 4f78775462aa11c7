/*
 * Translates between stored name records and readable names in both directions. Reading goes from
 * headerVariables through cleanNames to plainName, which strips one record, while cleanNames
 * settles empty and repeated names across the whole list. makeNameRecord goes the other way and
 * refuses names that would come back changed or not fit.
 */
#include "format/names.h"

#include <set>
#include <utility>

namespace tramo {

namespace {

bool isPadding(char c) { return c == ' ' || c == '\0'; }

}  // namespace

std::string plainName(TextDecoder& decoder, const NameRecord& record) {
  std::uint8_t bytes[nameRecordBytes];
  std::size_t count = 0;
  // Only the mark itself is dropped; bytes after it stay part of the name, so "AB", six blanks,
  // "$CD" reads as "AB", six blanks, "CD".
  for (int i = 0; i < nameRecordBytes; ++i)
    if (!(i == characterMarkIndex && isCharacterName(record))) bytes[count++] = record[static_cast<std::size_t>(i)];
  std::size_t start = 0;
  while (start < count && (bytes[start] == ' ' || bytes[start] == 0)) ++start;
  std::string name = decodeText(decoder, bytes + start, count - start);
  while (!name.empty() && isPadding(name.back())) name.pop_back();
  return name;
}

std::vector<std::string> cleanNames(TextDecoder& decoder, const NameRecord* records, int count) {
  std::vector<std::string> plain;
  // Filled in a full pass before any name is given out, since a generated name must also avoid
  // stored names that come later.
  std::set<std::string> taken;  // every name the file holds itself
  for (int i = 0; i < count; ++i) {
    plain.push_back(plainName(decoder, records[i]));
    if (!plain.back().empty()) taken.insert(plain.back());
  }
  std::vector<std::string> names;
  std::set<std::string> given;
  for (int i = 0; i < count; ++i) {
    const std::string& name = plain[static_cast<std::size_t>(i)];
    if (!name.empty() && given.insert(name).second) {
      names.push_back(name);
      continue;
    }
    // Reached by empty names and repeats. With stored names "" and "V1", the first has stem "V1",
    // finds it taken and becomes "V1_2"; the second then keeps "V1".
    const std::string stem = name.empty() ? "V" + std::to_string(i + 1) : name;
    std::string candidate = stem;
    if (given.count(candidate) || (name.empty() && taken.count(candidate))) {
      for (int suffix = 2;; ++suffix) {
        candidate = stem + "_" + std::to_string(suffix);
        if (!given.count(candidate) && !taken.count(candidate)) break;
      }
    }
    given.insert(candidate);
    names.push_back(candidate);
  }
  return names;
}

// The record is written only after every check has passed, so a refused name leaves it unchanged.
std::string makeNameRecord(TextEncoder& encoder, std::string_view name, bool character, NameRecord& record) {
  if (name.empty()) return "a variable name may not be empty";
  std::string bytes;
  if (std::string problem = encodeText(encoder, name, bytes); !problem.empty())
    return "variable name '" + std::string(name) + "': " + problem;
  if (isPadding(bytes.front()) || isPadding(bytes.back()))
    return "variable name '" + std::string(name) + "' begins or ends with a blank";
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
  // refused as control characters.
  for (char c : bytes)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return "variable name '" + std::string(name) + "' holds a control character";
  const std::size_t room = character ? characterMarkIndex : nameRecordBytes;
  if (bytes.size() > room)
    return "variable name '" + std::string(name) + "' is " + std::to_string(bytes.size()) + " bytes long; a " +
           (character ? "character" : "numeric") + " variable's name holds at most " + std::to_string(room);
  // Without this, a numeric "ABCDEFGH$" would read back as a character variable. Names of up to 8
  // bytes get a blank in that place.
  if (!character && bytes.size() > characterMarkIndex && bytes[characterMarkIndex] == characterMark)
    return "variable name '" + std::string(name) + "' has $ as its 9th byte, which marks a character variable";
  record.fill(' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) record[i] = static_cast<std::uint8_t>(bytes[i]);
  if (character) record[characterMarkIndex] = characterMark;
  return {};
}

std::vector<HeaderVariable> headerVariables(TextDecoder& decoder, const SystemFileHeader& header) {
  const std::vector<std::string> names = cleanNames(decoder, header);
  std::vector<HeaderVariable> variables;
  int numeric = 0, character = 0;
  for (int i = 0; i < header.variableCount; ++i) {
    const NameRecord& record = header.variableNames[static_cast<std::size_t>(i)];
    HeaderVariable variable;
    variable.name = names[static_cast<std::size_t>(i)];
    variable.storedName = decodeUntrimmed(decoder, record.data(), record.size());
    variable.character = isCharacterName(record);
    variable.index = i;
    // Each kind counts from 0 on its own: numeric, character, numeric get slots 0, 0, 1.
    variable.slot = variable.character ? character++ : numeric++;
    variables.push_back(std::move(variable));
  }
  return variables;
}

std::vector<std::string> headerComments(TextDecoder& decoder, const SystemFileHeader& header) {
  std::vector<std::string> comments;
  // The count comes from commentBytes, so 144 gives two texts. The record beginning with "$" is
  // among them, even when setComments added it.
  for (int j = 0; j < header.commentBytes / commentRecordBytes; ++j)
    comments.push_back(decodeText(decoder, header.commentRecords[static_cast<std::size_t>(j)].data(),
                                  static_cast<std::size_t>(commentRecordBytes)));
  return comments;
}

}  // namespace tramo
