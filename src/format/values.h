// Numeric values as they stand in a case of either form: IEEE 754 numbers,
// little-endian in the PC form and big-endian in the Mac form, and the
// double-precision missing-value marker of each form.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "format/system_file.h"

namespace tramo {

// The bits of a form's own marker as a host-order word of its file bytes.
inline std::uint64_t markerWordInFileOrder(FileVariant form) {
  return std::bit_cast<std::uint64_t>(form == FileVariant::pc ? pcMarkerInPcOrder : macMarkerInMacOrder);
}

// True when a form's values must be reversed to be numbers on this host.
[[nodiscard]] inline bool reversedOnHost(FileVariant form) {
  return (form == FileVariant::mac) != (std::endian::native == std::endian::big);
}

// The value bits of numeric value `i` (from 0) of a case as read into the
// buffer; `missing` is set when it is the form's marker.
inline std::uint64_t doubleBitsAt(const CaseBuffer& buffer, int i, bool reversed, std::uint64_t marker, bool& missing) {
  std::uint64_t word;
  std::memcpy(&word, buffer.numericValues.data() + 8 * i, 8);
  missing = word == marker;
  return reversed ? std::byteswap(word) : word;
}
inline std::uint32_t singleBitsAt(const CaseBuffer& buffer, int i, bool reversed) {
  std::uint32_t word;
  std::memcpy(&word, buffer.numericValues.data() + 4 * i, 4);
  return reversed ? std::byteswap(word) : word;
}

// Puts a value, or the marker, into a case about to be written in `form`.
inline void storeDoubleBits(CaseBuffer& buffer, int i, FileVariant form, std::uint64_t bits) {
  if (reversedOnHost(form)) bits = std::byteswap(bits);
  std::memcpy(buffer.numericValues.data() + 8 * i, &bits, 8);
}
inline void storeMissing(CaseBuffer& buffer, int i, FileVariant form) {
  const std::uint64_t word = markerWordInFileOrder(form);
  std::memcpy(buffer.numericValues.data() + 8 * i, &word, 8);
}
inline void storeSingleBits(CaseBuffer& buffer, int i, FileVariant form, std::uint32_t bits) {
  if (reversedOnHost(form)) bits = std::byteswap(bits);
  std::memcpy(buffer.numericValues.data() + 4 * i, &bits, 4);
}

}  // namespace tramo
