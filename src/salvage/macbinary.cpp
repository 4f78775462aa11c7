// MacBinary: a 128-byte header, the data fork padded to a multiple of 128,
// then the resource fork. Version I has no check; version II (byte 122 is
// 129) adds a CRC of bytes 0 to 123 at 124; version III (130) also the
// signature "mBIN" at 102.

#include <cstring>

#include "salvage/wrappers.h"

namespace tramo {

namespace {

constexpr std::int64_t headerBytes = 128;

std::uint32_t big32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::int64_t padded(std::int64_t length) { return (length + 127) / 128 * 128; }

}  // namespace

Wrapper readMacBinary(const std::uint8_t* bytes, std::int64_t size) {
  Wrapper wrapper;
  if (size < headerBytes) return wrapper;
  const std::uint8_t* h = bytes;
  // The fixed zero bytes and a name of 1 to 63 bytes.
  if (h[0] != 0 || h[74] != 0 || h[82] != 0 || h[1] < 1 || h[1] > 63) return wrapper;
  const std::int64_t dataLength = big32(h + 83), resourceLength = big32(h + 87);
  if (dataLength > 0x7FFFFFFF || resourceLength > 0x7FFFFFFF) return wrapper;
  const bool crcMatches = crc16(h, 124) == ((h[124] << 8) | h[125]);
  const bool signature = std::memcmp(h + 102, "mBIN", 4) == 0;
  std::int64_t secondary = 0;
  if (crcMatches && h[122] >= 129) {
    wrapper.kind = signature || h[122] >= 130 ? WrapperKind::macBinary3 : WrapperKind::macBinary2;
    secondary = padded((h[120] << 8) | h[121]);
  } else if (h[122] >= 129 && h[123] >= 129 && h[123] <= 130) {
    // The version bytes of II or III with a CRC that does not match.
    wrapper.kind = signature ? WrapperKind::macBinary3 : WrapperKind::macBinary2;
    wrapper.damage = "the MacBinary header's CRC does not match";
  } else {
    // Version I: bytes 99 to 125 are zero, and the forks fit the file as
    // the header says (the last padding may be missing).
    for (int i = 99; i < 126; ++i)
      if (h[i] != 0) return wrapper;
    if (headerBytes + padded(dataLength) + resourceLength > size && headerBytes + dataLength > size) return wrapper;
    wrapper.kind = WrapperKind::macBinary1;
  }
  wrapper.storedName.assign(reinterpret_cast<const char*>(h + 2), h[1]);
  if (const std::uint32_t created = big32(h + 91); created != 0) wrapper.created = created - macEpochOffset;
  if (const std::uint32_t modified = big32(h + 95); modified != 0) wrapper.modified = modified - macEpochOffset;
  wrapper.forkOffset = headerBytes + secondary;
  wrapper.forkLength = dataLength;
  if (wrapper.forkOffset + dataLength > size) {
    wrapper.forkLength = size > wrapper.forkOffset ? size - wrapper.forkOffset : 0;
    if (!wrapper.damage.empty()) wrapper.damage += "; ";
    wrapper.damage += "the data fork ends " + std::to_string(wrapper.forkOffset + dataLength - size) +
                      " bytes before the length the header gives";
  }
  if (dataLength == 0) wrapper.problem = "the MacBinary file has no data fork";
  return wrapper;
}

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
  for (std::size_t i = 0; i < count; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

const char* wrapperName(WrapperKind kind) {
  switch (kind) {
    case WrapperKind::none:
      return "";
    case WrapperKind::macBinary1:
      return "MacBinary I";
    case WrapperKind::macBinary2:
      return "MacBinary II";
    case WrapperKind::macBinary3:
      return "MacBinary III";
    case WrapperKind::binHex:
      return "BinHex 4.0";
    case WrapperKind::appleSingle:
      return "AppleSingle";
    case WrapperKind::appleDouble:
      return "AppleDouble";
  }
  return "";
}

Wrapper readWrapper(const std::uint8_t* bytes, std::int64_t size) {
  Wrapper wrapper = readAppleSingle(bytes, size);
  if (wrapper.kind == WrapperKind::none) wrapper = readBinHex(bytes, size);
  if (wrapper.kind == WrapperKind::none) wrapper = readMacBinary(bytes, size);
  return wrapper;
}

}  // namespace tramo
