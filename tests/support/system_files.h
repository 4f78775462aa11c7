// A builder of system files for tests, written apart from the format
// library so that the library's output can be compared byte for byte
// against files put together here by hand.
//
// A FileDescription describes the logical content of a file; pcBytes and
// macBytes lay it out in each form. The builder checks nothing: a test may
// describe a file that no reader accepts (no "$" comment record, a bad
// precision, cases that do not match the names) and get exactly those bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tramo::test {

using Bytes = std::vector<std::uint8_t>;

// One numeric value: a bit pattern, most significant bit first as a number
// (the low 32 bits for a single-precision file), or the missing value, which
// each form writes as its own marker (double precision only).
struct Value {
  std::uint64_t bits = 0;
  bool missing = false;
};
Value number(double value);       // double precision
Value singleNumber(float value);  // single precision
Value rawValue(std::uint64_t bits);
Value missingValue();

// The missing-value markers as numbers (most significant byte first).
inline constexpr std::uint64_t pcMissingBits = 0xC76812F9CF7920E3ull;
inline constexpr std::uint64_t macMissingBits = 0xC76812F9CF7920E1ull;

// One case: numeric values, then character values (each padded with blanks
// or cut to 12 bytes).
struct CaseDescription {
  std::vector<Value> numbers;
  std::vector<std::string> texts;
};

struct FileDescription {
  // Integer fields as stored: the PC form keeps their low 16 bits, the Mac
  // form all 32, so a test can put 00 00 01 02 into a Mac field.
  std::uint32_t openingCode = 20;
  std::uint32_t openingValue2 = 0;
  std::uint32_t openingValue3 = 0;
  // Comment records, each padded with blanks or cut to 72 bytes. A reader
  // stops at the first that begins with "$".
  std::vector<std::string> comments = {"$ end of comments"};
  std::uint32_t typeCode = 1;
  std::uint32_t precision = 2;  // 1: 4-byte values, 2: 8-byte values
  // Variable names, each padded with blanks or cut to 12 bytes; "$" as the
  // 9th byte makes a character variable. variableCount is names.size()
  // unless variableCountField is set.
  std::vector<std::string> names;
  std::int64_t variableCountField = -1;
  std::vector<CaseDescription> cases;
};

// Text padded with blanks, or cut, to exactly `width` bytes.
std::string padded(std::string_view text, std::size_t width);
// A name of 12 bytes with "$" as its 9th byte: a character variable.
std::string characterName(std::string_view stem);

// A PC record: the data bytes cut into blocks of at most 128, each between
// its two length bytes.
Bytes pcRecord(const Bytes& data);
// The data bytes of one case in each form (no framing).
Bytes pcCaseData(const FileDescription& described, const CaseDescription& oneCase);
Bytes macCaseData(const FileDescription& described, const CaseDescription& oneCase);

Bytes pcHeaderBytes(const FileDescription& described);
Bytes macHeaderBytes(const FileDescription& described);
// Whole files: header, cases, and for the PC form the lead and trailer bytes.
Bytes pcBytes(const FileDescription& described);
Bytes macBytes(const FileDescription& described);

// The pieces one after another, for building expected bytes.
Bytes concat(std::initializer_list<Bytes> pieces);

}  // namespace tramo::test
