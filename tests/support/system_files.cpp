/*
 * Lays out a described file as bytes in the PC or the Mac form. Both forms get their case data
 * from caseData, which picks the byte order and the missing marker. Their headers hold the same
 * fields in the same order, but as 16-bit little-endian integers for the PC and 32-bit big-endian
 * ones for the Mac. The PC form also passes each header piece and each case through pcRecord for
 * its length bytes, between a lead byte 75 and a trailer byte 130, while the Mac form runs
 * everything together unframed.
 */
#include "support/system_files.h"

#include <bit>
#include <stdexcept>

namespace tramo::test {

namespace {

// Bits above the low 16 are dropped: 0x00010002 is written as 02 00.
void appendLittle16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void appendBig32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

void appendText(Bytes& out, std::string_view text, std::size_t width) {
  for (char c : padded(text, width)) out.push_back(static_cast<std::uint8_t>(c));
}

// A field of 0 or more replaces the real count, so a header can claim a number of variables that
// its names do not match.
std::uint32_t variableCountOf(const FileDescription& described) {
  return described.variableCountField >= 0 ? static_cast<std::uint32_t>(described.variableCountField)
                                           : static_cast<std::uint32_t>(described.names.size());
}

// Only precision 1 gives 4 bytes; any other value, even one no reader accepts, gives 8.
int widthOf(const FileDescription& described) { return described.precision == 1 ? 4 : 8; }

// The value's bit pattern in one form: its own marker when missing.
std::uint64_t bitsIn(const Value& value, bool pcForm, int width) {
  if (!value.missing) return value.bits;
  // Both markers are 64-bit patterns, so 4 bytes would hold just their low half.
  if (width != 8) throw std::invalid_argument("a missing value needs double precision");
  return pcForm ? pcMissingBits : macMissingBits;
}

Bytes caseData(const FileDescription& described, const CaseDescription& oneCase, bool pcForm) {
  const int width = widthOf(described);
  Bytes out;
  for (const Value& value : oneCase.numbers) {
    const std::uint64_t bits = bitsIn(value, pcForm, width);
    for (int k = 0; k < width; ++k) {
      // PC: least significant byte first; Mac: most significant first.
      const int byteIndex = pcForm ? k : width - 1 - k;
      // With a width of 4 the Mac order takes bytes 3, 2, 1, 0, so the upper half of bits is never
      // written.
      out.push_back(static_cast<std::uint8_t>((bits >> (8 * byteIndex)) & 0xFF));
    }
  }
  for (const std::string& text : oneCase.texts) appendText(out, text, 12);
  return out;
}

}  // namespace

Value number(double value) { return Value{std::bit_cast<std::uint64_t>(value), false}; }
// The float's 32 bits land in the low half of the field, where a width of 4 reads them.
Value singleNumber(float value) { return Value{std::bit_cast<std::uint32_t>(value), false}; }
Value rawValue(std::uint64_t bits) { return Value{bits, false}; }
Value missingValue() { return Value{0, true}; }

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string characterName(std::string_view stem) {
  std::string name = padded(stem, 12);
  // Padding comes first so that index 8 exists even for a short stem; a longer stem loses its
  // ninth character to the "$".
  name[8] = '$';
  return name;
}

Bytes pcRecord(const Bytes& data) {
  Bytes out;
  // The loop below would not run for empty data, and the record would vanish instead of showing
  // two zero lengths.
  if (data.empty()) return Bytes{0, 0};
  for (std::size_t start = 0; start < data.size(); start += 128) {
    const std::size_t remaining = data.size() - start;
    const std::size_t inBlock = remaining > 128 ? 128 : remaining;
    const bool last = start + inBlock == data.size();
    // A length of 129 marks a block that another follows: 300 bytes become 129 [128] 129, 129
    // [128] 129, 44 [44] 44. Exactly 128 bytes stay one block with 128 on both sides.
    out.push_back(remaining > 128 ? 129 : static_cast<std::uint8_t>(inBlock));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
               data.begin() + static_cast<std::ptrdiff_t>(start + inBlock));
    out.push_back(last ? static_cast<std::uint8_t>(inBlock) : 129);
  }
  return out;
}

Bytes pcCaseData(const FileDescription& described, const CaseDescription& oneCase) {
  return caseData(described, oneCase, true);
}
Bytes macCaseData(const FileDescription& described, const CaseDescription& oneCase) {
  return caseData(described, oneCase, false);
}

Bytes pcHeaderBytes(const FileDescription& described) {
  // The lead byte belongs to no record, so it goes in before the first pcRecord.
  Bytes out{75};
  Bytes opening;
  appendLittle16(opening, described.openingCode);
  appendLittle16(opening, described.openingValue2);
  appendLittle16(opening, described.openingValue3);
  out = concat({out, pcRecord(opening)});
  for (const std::string& comment : described.comments) {
    Bytes record;
    appendText(record, comment, 72);
    out = concat({out, pcRecord(record)});
  }
  // The three integers share one record: 6 data bytes between two length bytes of 6.
  Bytes description;
  appendLittle16(description, variableCountOf(described));
  appendLittle16(description, described.typeCode);
  appendLittle16(description, described.precision);
  out = concat({out, pcRecord(description)});
  for (const std::string& name : described.names) {
    Bytes record;
    appendText(record, name, 12);
    out = concat({out, pcRecord(record)});
  }
  return out;
}

// One comment and two names give 12 + 72 + 12 + 24 = 120 bytes.
Bytes macHeaderBytes(const FileDescription& described) {
  Bytes out;
  appendBig32(out, described.openingCode);
  appendBig32(out, described.openingValue2);
  appendBig32(out, described.openingValue3);
  for (const std::string& comment : described.comments) appendText(out, comment, 72);
  appendBig32(out, variableCountOf(described));
  appendBig32(out, described.typeCode);
  appendBig32(out, described.precision);
  for (const std::string& name : described.names) appendText(out, name, 12);
  return out;
}

Bytes pcBytes(const FileDescription& described) {
  Bytes out = pcHeaderBytes(described);
  for (const CaseDescription& oneCase : described.cases) {
    const Bytes record = pcRecord(pcCaseData(described, oneCase));
    out.insert(out.end(), record.begin(), record.end());
  }
  // Unframed like the lead byte, and written even when there are no cases.
  out.push_back(130);
  return out;
}

Bytes macBytes(const FileDescription& described) {
  Bytes out = macHeaderBytes(described);
  for (const CaseDescription& oneCase : described.cases) {
    const Bytes data = macCaseData(described, oneCase);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

}  // namespace tramo::test
