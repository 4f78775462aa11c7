// The wrappers a system file picks up on its way between machines:
// MacBinary I, II and III, BinHex 4.0, AppleSingle and AppleDouble. Each
// decoder finds the data fork (the system file itself) and what the wrapper
// says about it. They read memory only and never trust a stored length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tramo {

enum class WrapperKind { none, macBinary1, macBinary2, macBinary3, binHex, appleSingle, appleDouble };

// "MacBinary II", "BinHex 4.0", ...; empty for none.
const char* wrapperName(WrapperKind kind);

struct Wrapper {
  WrapperKind kind = WrapperKind::none;
  std::string storedName;  // the name kept inside, as stored: only ever reported
  // Seconds since 1970-01-01 UTC, as the wrapper gives them.
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> modified;
  // The data fork: a part of the input (forkOffset, forkLength), or, for
  // BinHex, the decoded bytes.
  std::int64_t forkOffset = 0;
  std::int64_t forkLength = 0;
  std::vector<std::uint8_t> decoded;
  bool isDecoded = false;
  // A checksum that does not match, or a fork that ends early: the fork is
  // salvaged, reported as damaged. In words, empty when none.
  std::string damage;
  // An AppleDouble header file (._NAME): it holds no data fork.
  bool headerOnly = false;
  // Recognised but unusable (no data fork, a length beyond the input): why.
  std::string problem;
};

// Each decoder: nothing (kind none) unless the input is that wrapper.
Wrapper readMacBinary(const std::uint8_t* bytes, std::int64_t size);
Wrapper readBinHex(const std::uint8_t* bytes, std::int64_t size);
Wrapper readAppleSingle(const std::uint8_t* bytes, std::int64_t size);
// The first of them that recognises the input.
Wrapper readWrapper(const std::uint8_t* bytes, std::int64_t size);

// CRC-16 with the polynomial 0x1021 from 0, high bit first (XMODEM): the
// check of MacBinary II headers and of the BinHex forks.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0);

// Seconds between 1904-01-01 (Macintosh dates) and 2000-01-01
// (AppleSingle version 2) and 1970-01-01.
inline constexpr std::int64_t macEpochOffset = 2082844800;
inline constexpr std::int64_t year2000Offset = 946684800;

}  // namespace tramo
