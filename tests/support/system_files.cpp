#include "support/system_files.h"

#include <bit>
#include <stdexcept>

namespace tramo::test {

namespace {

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

std::uint32_t variableCountOf(const SystemFileSpec& spec) {
  return spec.variableCountField >= 0 ? static_cast<std::uint32_t>(spec.variableCountField)
                                      : static_cast<std::uint32_t>(spec.names.size());
}

int widthOf(const SystemFileSpec& spec) { return spec.precision == 1 ? 4 : 8; }

// The value's bit pattern in one form: its own marker when missing.
std::uint64_t bitsIn(const Value& value, bool pcForm, int width) {
  if (!value.missing) return value.bits;
  if (width != 8) throw std::invalid_argument("a missing value needs double precision");
  return pcForm ? pcMissingBits : macMissingBits;
}

Bytes caseData(const SystemFileSpec& spec, const CaseSpec& oneCase, bool pcForm) {
  const int width = widthOf(spec);
  Bytes out;
  for (const Value& value : oneCase.numbers) {
    const std::uint64_t bits = bitsIn(value, pcForm, width);
    for (int k = 0; k < width; ++k) {
      // PC: least significant byte first; Mac: most significant first.
      const int byteIndex = pcForm ? k : width - 1 - k;
      out.push_back(static_cast<std::uint8_t>((bits >> (8 * byteIndex)) & 0xFF));
    }
  }
  for (const std::string& text : oneCase.texts) appendText(out, text, 12);
  return out;
}

}  // namespace

Value number(double value) { return Value{std::bit_cast<std::uint64_t>(value), false}; }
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
  name[8] = '$';
  return name;
}

Bytes pcRecord(const Bytes& data) {
  Bytes out;
  if (data.empty()) return Bytes{0, 0};
  for (std::size_t start = 0; start < data.size(); start += 128) {
    const std::size_t remaining = data.size() - start;
    const std::size_t inBlock = remaining > 128 ? 128 : remaining;
    const bool last = start + inBlock == data.size();
    out.push_back(remaining > 128 ? 129 : static_cast<std::uint8_t>(inBlock));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
               data.begin() + static_cast<std::ptrdiff_t>(start + inBlock));
    out.push_back(last ? static_cast<std::uint8_t>(inBlock) : 129);
  }
  return out;
}

Bytes pcCaseData(const SystemFileSpec& spec, const CaseSpec& oneCase) { return caseData(spec, oneCase, true); }
Bytes macCaseData(const SystemFileSpec& spec, const CaseSpec& oneCase) { return caseData(spec, oneCase, false); }

Bytes pcHeaderBytes(const SystemFileSpec& spec) {
  Bytes out{75};
  Bytes opening;
  appendLittle16(opening, spec.openingCode);
  appendLittle16(opening, spec.openingValue2);
  appendLittle16(opening, spec.openingValue3);
  out = concat({out, pcRecord(opening)});
  for (const std::string& comment : spec.comments) {
    Bytes record;
    appendText(record, comment, 72);
    out = concat({out, pcRecord(record)});
  }
  Bytes description;
  appendLittle16(description, variableCountOf(spec));
  appendLittle16(description, spec.typeCode);
  appendLittle16(description, spec.precision);
  out = concat({out, pcRecord(description)});
  for (const std::string& name : spec.names) {
    Bytes record;
    appendText(record, name, 12);
    out = concat({out, pcRecord(record)});
  }
  return out;
}

Bytes macHeaderBytes(const SystemFileSpec& spec) {
  Bytes out;
  appendBig32(out, spec.openingCode);
  appendBig32(out, spec.openingValue2);
  appendBig32(out, spec.openingValue3);
  for (const std::string& comment : spec.comments) appendText(out, comment, 72);
  appendBig32(out, variableCountOf(spec));
  appendBig32(out, spec.typeCode);
  appendBig32(out, spec.precision);
  for (const std::string& name : spec.names) appendText(out, name, 12);
  return out;
}

Bytes pcBytes(const SystemFileSpec& spec) {
  Bytes out = pcHeaderBytes(spec);
  for (const CaseSpec& oneCase : spec.cases) {
    const Bytes record = pcRecord(pcCaseData(spec, oneCase));
    out.insert(out.end(), record.begin(), record.end());
  }
  out.push_back(130);
  return out;
}

Bytes macBytes(const SystemFileSpec& spec) {
  Bytes out = macHeaderBytes(spec);
  for (const CaseSpec& oneCase : spec.cases) {
    const Bytes data = macCaseData(spec, oneCase);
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
