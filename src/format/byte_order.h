// Integer fields of the two forms: 16-bit little-endian in the PC form,
// 32-bit big-endian in the Mac form.
#pragma once

#include <cstdint>

namespace tramo {

inline std::uint16_t loadLittle16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t loadBig32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// Keeps the low 16 bits of the value.
inline void storeLittle16(std::uint8_t* bytes, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  bytes[0] = static_cast<std::uint8_t>(bits & 0xFF);
  bytes[1] = static_cast<std::uint8_t>((bits >> 8) & 0xFF);
}

inline void storeBig32(std::uint8_t* bytes, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  bytes[0] = static_cast<std::uint8_t>(bits >> 24);
  bytes[1] = static_cast<std::uint8_t>((bits >> 16) & 0xFF);
  bytes[2] = static_cast<std::uint8_t>((bits >> 8) & 0xFF);
  bytes[3] = static_cast<std::uint8_t>(bits & 0xFF);
}

}  // namespace tramo
