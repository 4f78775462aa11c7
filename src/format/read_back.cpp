/*
 * Narrows a number to the stored type and compares it with the original. Integers and long doubles
 * must first survive conversion to double; doubleReadBackProblem then tests either the
 * single-precision round trip or the form's missing-value marker. Text takes a separate byte scan.
 * The messages are string literals, so callers never free them.
 */
#include "format/read_back.h"

#include <bit>
#include <cmath>

#include "format/text.h"

namespace tramo {

namespace {

constexpr const char* pcMarkerValue =
    "the number is the PC form's missing-value marker (-1e36) and would read back as missing";
constexpr const char* macMarkerValue =
    "the number is the Macintosh form's missing-value marker (-9.999999999999997e+35) and would read back as missing";
constexpr const char* notDouble = "a double cannot hold the number exactly";
constexpr const char* notSingle = "single precision cannot hold the number exactly";

const char* markerProblem(double value, FileVariant form) {
  // The markers as numbers, most significant byte first.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  // The words differ only in the last byte, so each form refuses its own marker and accepts the
  // other's as data.
  const std::uint64_t pc = 0xC76812F9CF7920E3ULL, mac = 0xC76812F9CF7920E1ULL;
  if (form == FileVariant::pc && bits == pc) return pcMarkerValue;
  if (form == FileVariant::mac && bits == mac) return macMarkerValue;
  return nullptr;
}

}  // namespace

const char* doubleReadBackProblem(double value, FileVariant form, int precision) {
  // NaN compares unequal to itself and would fail the round trips below.
  if (std::isnan(value)) return nullptr;
  // 0.5 passes, 0.1 does not. Single precision has no marker, so that check is skipped.
  if (precision == 1) return static_cast<double>(static_cast<float>(value)) == value ? nullptr : notSingle;
  return markerProblem(value, form);
}

const char* longDoubleReadBackProblem(long double value, FileVariant form, int precision) {
  if (std::isnan(value)) return nullptr;
  if (static_cast<long double>(static_cast<double>(value)) != value) return precision == 1 ? notSingle : notDouble;
  return doubleReadBackProblem(static_cast<double>(value), form, precision);
}

const char* integerReadBackProblem(std::int64_t value, FileVariant form, int precision) {
  // 2^63 as a double lies beyond every int64: the round trip is compared
  // only below it.
  const double d = static_cast<double>(value);
  if (d >= 9223372036854775808.0 || static_cast<std::int64_t>(d) != value)
    return precision == 1 ? notSingle : notDouble;
  // 16777217 gets this far, being exact as a double, but fails here with precision 1.
  return doubleReadBackProblem(d, form, precision);
}

const char* unsignedReadBackProblem(std::uint64_t value, FileVariant form, int precision) {
  const double d = static_cast<double>(value);
  // The largest uint64 rounds up to 2^64; casting that back is undefined, so the range test must
  // come first.
  if (d >= 18446744073709551616.0 || static_cast<std::uint64_t>(d) != value)
    return precision == 1 ? notSingle : notDouble;
  return doubleReadBackProblem(d, form, precision);
}

const char* textReadBackProblem(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = b;
    // C2 85 gives 0x80 | 0x05 = U+0085, a control; C2 A9 gives U+00A9, which passes.
    if (b == 0xC2 && i + 1 < utf8.size()) c = 0x80 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
    if ((b < 0x80 || b == 0xC2) && isReplacedControl(c))
      return "the text holds a control character other than TAB, LF and CR, which reads back as U+FFFD";
  }
  return nullptr;
}

}  // namespace tramo
