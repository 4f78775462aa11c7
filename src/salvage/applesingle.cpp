// AppleSingle (magic 0x00051600) and AppleDouble (0x00051607): a version,
// 16 filler bytes, a count of entries and the entries (id, offset, length,
// 4 bytes each, big-endian). Entry 1 is the data fork, 3 the real name, 8
// the dates (seconds from 2000-01-01 in version 2). An AppleDouble header
// file (._NAME) carries no data fork: its data is the file NAME.

#include "salvage/wrappers.h"

namespace tramo {

namespace {

std::uint32_t big32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr std::uint32_t singleMagic = 0x00051600, doubleMagic = 0x00051607;
constexpr std::uint32_t dataForkId = 1, realNameId = 3, datesId = 8;
constexpr std::int64_t entriesAt = 26, entryBytes = 12;

}  // namespace

Wrapper readAppleSingle(const std::uint8_t* bytes, std::int64_t size) {
  Wrapper wrapper;
  if (size < entriesAt) return wrapper;
  const std::uint32_t magic = big32(bytes), version = big32(bytes + 4);
  if ((magic != singleMagic && magic != doubleMagic) || (version != 0x00010000 && version != 0x00020000))
    return wrapper;
  wrapper.kind = magic == singleMagic ? WrapperKind::appleSingle : WrapperKind::appleDouble;
  const int entries = (bytes[24] << 8) | bytes[25];
  if (entriesAt + entries * entryBytes > size) {
    wrapper.problem = std::string(wrapperName(wrapper.kind)) + " entry table ends early";
    return wrapper;
  }
  bool haveFork = false;
  for (int i = 0; i < entries; ++i) {
    const std::uint8_t* entry = bytes + entriesAt + i * entryBytes;
    const std::uint32_t id = big32(entry);
    const std::int64_t offset = big32(entry + 4), length = big32(entry + 8);
    const bool inside = offset <= size && length <= size - offset;
    if (id == dataForkId) {
      haveFork = true;
      wrapper.forkOffset = offset;
      wrapper.forkLength = inside ? length : (offset <= size ? size - offset : 0);
      if (offset > size) wrapper.forkOffset = size;
      if (!inside)
        wrapper.damage =
            "the data fork ends " + std::to_string(offset + length - size) + " bytes before the length its entry gives";
    } else if (id == realNameId && inside) {
      wrapper.storedName.assign(reinterpret_cast<const char*>(bytes + offset), static_cast<std::size_t>(length));
    } else if (id == datesId && inside && length >= 8 && version == 0x00020000) {
      const auto signed32 = [](std::uint32_t v) { return static_cast<std::int64_t>(static_cast<std::int32_t>(v)); };
      wrapper.created = signed32(big32(bytes + offset)) + year2000Offset;
      wrapper.modified = signed32(big32(bytes + offset + 4)) + year2000Offset;
    }
  }
  if (!haveFork) {
    if (wrapper.kind == WrapperKind::appleDouble)
      wrapper.headerOnly = true;
    else
      wrapper.problem = "the AppleSingle file has no data fork";
  }
  return wrapper;
}

}  // namespace tramo
