// The PC form's record framing: a record's data bytes are cut after every
// 128th, and each piece (a block) stands between two length bytes. A record
// of L bytes occupies L + 2 x ceil(L / 128) bytes, 2 for an empty record.
//
// These helpers work on a whole framed record in memory, so a case moves to
// and from the file in one transfer.
#pragma once

#include <cstdint>
#include <cstring>

#include "format/system_file.h"

namespace tramo {

// Where data byte `dataOffset` (from 0) of a record stands in its framed
// form: after the leading length byte and two length bytes per full block.
[[nodiscard]] inline int framedOffsetOf(int dataOffset) { return 1 + dataOffset + 2 * (dataOffset / blockDataBytes); }

// Sets the length bytes of a framed record of `dataLength` data bytes.
inline void putLengthBytes(std::uint8_t* framed, int dataLength) {
  if (dataLength == 0) {
    framed[0] = 0;
    framed[1] = 0;
    return;
  }
  for (int start = 0; start < dataLength; start += blockDataBytes) {
    const int remaining = dataLength - start;
    const bool last = remaining <= blockDataBytes;
    const int inBlock = last ? remaining : blockDataBytes;
    std::uint8_t* block = framed + framedOffsetOf(start) - 1;
    // 129 on both sides of a block the record continues after; the last
    // block carries its own length on both sides.
    block[0] = last ? static_cast<std::uint8_t>(inBlock) : continuationLengthByte;
    block[1 + inBlock] = last ? static_cast<std::uint8_t>(inBlock) : continuationLengthByte;
  }
}

// Copies `count` bytes into a framed record at data offset `dataOffset`,
// stepping over the length bytes at each block boundary.
inline void putIntoBlocks(std::uint8_t* framed, int dataOffset, const std::uint8_t* source, int count) {
  while (count > 0) {
    const int room = blockDataBytes - dataOffset % blockDataBytes;
    const int piece = count < room ? count : room;
    std::memcpy(framed + framedOffsetOf(dataOffset), source, static_cast<std::size_t>(piece));
    dataOffset += piece;
    source += piece;
    count -= piece;
  }
}

// Copies `count` data bytes out of a framed record from data offset `dataOffset`.
inline void takeFromBlocks(const std::uint8_t* framed, int dataOffset, std::uint8_t* target, int count) {
  while (count > 0) {
    const int room = blockDataBytes - dataOffset % blockDataBytes;
    const int piece = count < room ? count : room;
    std::memcpy(target, framed + framedOffsetOf(dataOffset), static_cast<std::size_t>(piece));
    dataOffset += piece;
    target += piece;
    count -= piece;
  }
}

}  // namespace tramo
