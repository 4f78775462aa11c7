// BinHex 4.0: after the line "(This file must be converted with BinHex
// 4.0)" (or other words after "converted"), text between two colons, six bits per character from a table of
// 64, line ends and blanks ignored. The bytes are run-length coded (0x90 n
// repeats the byte before it n - 1 more times; 0x90 0 is 0x90 itself) and
// hold: the name's length and name, a version byte, type, creator, flags,
// the data and resource fork lengths and a CRC of all that; then the data
// fork and its CRC, and the resource fork and its CRC.

#include <array>
#include <cstring>
#include <string_view>

#include "salvage/wrappers.h"

namespace tramo {

namespace {

constexpr std::string_view alphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
// The line before the data; its words after these vary by encoder.
constexpr std::string_view banner = "(This file must be converted";

std::array<int, 256> decodingTable() {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return table;
}

// The run-length decoder, fed one byte at a time.
struct Expander {
  std::vector<std::uint8_t>& out;
  bool marker = false;
  void take(std::uint8_t byte) {
    if (marker) {
      marker = false;
      if (byte == 0) {
        out.push_back(0x90);
      } else if (!out.empty()) {
        // At most 254 repeats: bounded whatever the input.
        const std::uint8_t last = out.back();
        out.insert(out.end(), static_cast<std::size_t>(byte - 1), last);
      }
      return;
    }
    if (byte == 0x90)
      marker = true;
    else
      out.push_back(byte);
  }
};

std::uint32_t big32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The CRC stored after `count` bytes at `at`: does it match?
bool crcMatches(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count) {
  if (at + count + 2 > bytes.size()) return false;
  const std::uint16_t stored = static_cast<std::uint16_t>((bytes[at + count] << 8) | bytes[at + count + 1]);
  return crc16(bytes.data() + at, count) == stored;
}

}  // namespace

Wrapper readBinHex(const std::uint8_t* bytes, std::int64_t size) {
  Wrapper wrapper;
  const std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  const std::size_t start = text.find(banner);
  if (start == std::string_view::npos) return wrapper;
  // The encoded text begins with a colon at the start of a line.
  std::size_t colon = text.find(':', start + banner.size());
  while (colon != std::string_view::npos && colon > 0 && text[colon - 1] != '\n' && text[colon - 1] != '\r')
    colon = text.find(':', colon + 1);
  if (colon == std::string_view::npos) return wrapper;
  wrapper.kind = WrapperKind::binHex;

  static const std::array<int, 256> table = decodingTable();
  std::vector<std::uint8_t> expanded;
  Expander expander{expanded};
  std::uint32_t bits = 0;
  int bitCount = 0;
  bool closed = false, badCharacter = false;
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') {
      closed = true;
      break;
    }
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    const int value = table[c];
    if (value < 0) {
      badCharacter = true;
      break;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      expander.take(static_cast<std::uint8_t>((bits >> bitCount) & 0xFF));
    }
  }
  if (!closed)
    wrapper.damage = badCharacter ? "the BinHex text holds a character outside its alphabet"
                                  : "the BinHex text ends without its closing colon";

  // The header: name length, name, version, type, creator, flags, lengths.
  if (expanded.empty() || expanded[0] < 1 || expanded[0] > 63 ||
      expanded.size() < 1u + expanded[0] + 1 + 4 + 4 + 2 + 8 + 2) {
    wrapper.problem = "the BinHex header is incomplete";
    return wrapper;
  }
  const std::size_t nameLength = expanded[0];
  wrapper.storedName.assign(reinterpret_cast<const char*>(expanded.data() + 1), nameLength);
  const std::size_t lengths = 1 + nameLength + 1 + 4 + 4 + 2;
  const std::uint32_t dataLength = big32(expanded.data() + lengths);
  const std::size_t headerCount = lengths + 8;
  if (!crcMatches(expanded, 0, headerCount)) {
    // Without a sound header the fork's length is not known for certain.
    wrapper.problem = "the BinHex header's CRC does not match";
    return wrapper;
  }
  const std::size_t forkStart = headerCount + 2;
  const std::size_t available = expanded.size() - forkStart;
  const std::size_t forkLength = dataLength <= available ? dataLength : available;
  wrapper.decoded.assign(expanded.begin() + static_cast<std::ptrdiff_t>(forkStart),
                         expanded.begin() + static_cast<std::ptrdiff_t>(forkStart + forkLength));
  wrapper.isDecoded = true;
  wrapper.forkLength = static_cast<std::int64_t>(forkLength);
  auto addDamage = [&](const std::string& what) {
    if (wrapper.damage.empty())
      wrapper.damage = what;
    else if (wrapper.damage.find(what) == std::string::npos)
      wrapper.damage += "; " + what;
  };
  if (forkLength < dataLength)
    addDamage("the data fork ends " + std::to_string(dataLength - forkLength) + " bytes before its length");
  else if (!crcMatches(expanded, forkStart, forkLength))
    addDamage("the data fork's CRC does not match");
  if (dataLength == 0) wrapper.problem = "the BinHex file has no data fork";
  return wrapper;
}

}  // namespace tramo
