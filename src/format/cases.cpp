// Cases: one data record per observation. A case holds its numeric values
// first, then its 12-byte character values. Translating a value reverses
// its bytes and nothing else; only the double-precision missing-value
// markers, which differ between the forms in their least significant byte,
// are exchanged.
//
// Each record moves in as few transfers as the form allows: a PC record,
// length bytes and all, in one; a Mac record as its numeric run and its
// character run. Nothing is allocated per case.

#include <algorithm>
#include <bit>
#include <cstring>

#include "format/pc_blocks.h"
#include "format/system_file.h"

namespace tramo {

namespace {

// The shape of one case. Counts outside what a header can give are held
// to the buffer's size, and any width but 8 is taken as 4, so that no input
// can make a transfer overrun the CaseBuffer.
struct CaseShape {
  int numericCount;
  int characterCount;
  int valueWidth;
  int numericBytes;
  int characterBytes;
  int dataLength;
};

CaseShape shapeOf(int numericCount, int characterCount, int valueWidth) {
  CaseShape shape{};
  shape.valueWidth = valueWidth == 8 ? 8 : 4;
  shape.numericCount = std::clamp(numericCount, 0, maxVariables);
  shape.characterCount = std::clamp(characterCount, 0, maxVariables - shape.numericCount);
  shape.numericBytes = shape.numericCount * shape.valueWidth;
  shape.characterBytes = shape.characterCount * characterValueBytes;
  shape.dataLength = shape.numericBytes + shape.characterBytes;
  return shape;
}

// A short write is a failure even when the host reports none: the disk is full.
int writeRun(Dos& dos, DosFile& file, const std::uint8_t* bytes, int count) {
  if (count == 0) return 0;
  std::size_t actual = 0;
  writeBytes(dos, file, bytes, static_cast<std::size_t>(count), &actual);
  if (const int result = ioResult(dos); result != 0) return result;
  return actual == static_cast<std::size_t>(count) ? 0 : dosWriteError;
}

// Reads a run of a Mac record. False when the case cannot be completed.
bool readRun(Dos& dos, DosFile& file, std::uint8_t* bytes, int count, CaseResult& result) {
  if (count == 0) return true;
  std::size_t actual = 0;
  readBytes(dos, file, bytes, static_cast<std::size_t>(count), &actual);
  result.ioResult = ioResult(dos);
  result.sourceEnded = result.ioResult == 0 && actual < static_cast<std::size_t>(count);
  return result.ioResult == 0 && !result.sourceEnded;
}

// Values are reversed a run of 32 bytes at a time, so that the compiler can
// turn each run into one byte shuffle. The last run may reach past the
// case's values into bytes of the buffer that belong to no value; they are
// reversed too and never written. 32 divides the buffer's 2048 bytes, so no
// run leaves it.
constexpr int reversalRunBytes = 32;

template <typename Word>
inline void reverseRuns(std::uint8_t* bytes, int valueBytes) {
  constexpr int words = reversalRunBytes / static_cast<int>(sizeof(Word));
  const int runs = (valueBytes + reversalRunBytes - 1) / reversalRunBytes;
  for (int run = 0; run < runs; ++run) {
    std::uint8_t* at = bytes + reversalRunBytes * run;
    Word word[words];
    std::memcpy(word, at, reversalRunBytes);
    for (int k = 0; k < words; ++k) word[k] = std::byteswap(word[k]);
    std::memcpy(at, word, reversalRunBytes);
  }
}

static_assert(sizeof(CaseBuffer::numericValues) % reversalRunBytes == 0);

// The baseline x86-64 instruction set has no byte shuffle; a second copy for
// processors with AVX2 is chosen when the program starts.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void reverseNumericRun(std::uint8_t* bytes, int valueWidth, int valueBytes) {
  if (valueWidth == 8)
    reverseRuns<std::uint64_t>(bytes, valueBytes);
  else
    reverseRuns<std::uint32_t>(bytes, valueBytes);
}

}  // namespace

int caseDataLength(int numericCount, int characterCount, int valueWidth) {
  return numericCount * valueWidth + characterCount * characterValueBytes;
}

int pcRecordLength(int dataLength) {
  if (dataLength <= 0) return 2;  // one empty block
  return dataLength + 2 * ((dataLength + blockDataBytes - 1) / blockDataBytes);
}

CaseResult readPcCase(Dos& dos, DosFile& file, int numericCount, int characterCount, int valueWidth,
                      CaseBuffer& buffer) {
  const CaseShape shape = shapeOf(numericCount, characterCount, valueWidth);
  const int framedLength = pcRecordLength(shape.dataLength);
  std::size_t actual = 0;
  readBytes(dos, file, buffer.framed.data(), static_cast<std::size_t>(framedLength), &actual);
  CaseResult result;
  if ((result.ioResult = ioResult(dos)) != 0) return result;
  // The record is whole when all its data bytes arrived; a file cut right
  // before the record's last length byte still holds the complete case.
  const auto needed = static_cast<std::size_t>(framedLength - 1);
  if (actual < needed) {
    result.sourceEnded = true;
    return result;
  }
  // Length bytes are never examined: the shape of a record comes from the
  // header alone.
  takeFromBlocks(buffer.framed.data(), 0, buffer.numericValues.data(), shape.numericBytes);
  takeFromBlocks(buffer.framed.data(), shape.numericBytes, buffer.characterValues.data(), shape.characterBytes);
  if (actual == needed) {
    // Step over the missing length byte, past the end of the file, so the
    // position stands where the next record would begin.
    const std::int64_t position = filePosition(dos, file);
    if ((result.ioResult = ioResult(dos)) != 0) return result;
    seekTo(dos, file, position + 1);
    result.ioResult = ioResult(dos);
  }
  return result;
}

CaseResult readMacCase(Dos& dos, DosFile& file, int numericCount, int characterCount, int valueWidth,
                       CaseBuffer& buffer) {
  const CaseShape shape = shapeOf(numericCount, characterCount, valueWidth);
  CaseResult result;
  if (readRun(dos, file, buffer.numericValues.data(), shape.numericBytes, result))
    readRun(dos, file, buffer.characterValues.data(), shape.characterBytes, result);
  return result;
}

void reverseValueBytes(CaseBuffer& buffer, int valueWidth, int numericCount) {
  const CaseShape shape = shapeOf(numericCount, 0, valueWidth);
  reverseNumericRun(buffer.numericValues.data(), shape.valueWidth, shape.numericBytes);
}

void substituteMissingValue(CaseBuffer& buffer, FileVariant source, int valueWidth, int numericCount) {
  // Single-precision files have no marker of their own: nothing changes.
  if (valueWidth != 8) return;
  const CaseShape shape = shapeOf(numericCount, 0, valueWidth);
  const auto [from, to] = markerExchange(source);
  std::uint8_t* slots = buffer.numericValues.data();
  for (int i = 0; i < shape.numericCount; ++i) {
    std::uint64_t word;
    std::memcpy(&word, slots + 8 * i, 8);
    if (word == from) std::memcpy(slots + 8 * i, &to, 8);
  }
}

int writeMacCase(Dos& dos, DosFile& file, int numericCount, int characterCount, int valueWidth,
                 const CaseBuffer& buffer) {
  const CaseShape shape = shapeOf(numericCount, characterCount, valueWidth);
  if (const int result = writeRun(dos, file, buffer.numericValues.data(), shape.numericBytes)) return result;
  return writeRun(dos, file, buffer.characterValues.data(), shape.characterBytes);
}

int writePcCase(Dos& dos, DosFile& file, int numericCount, int characterCount, int valueWidth, CaseBuffer& buffer) {
  const CaseShape shape = shapeOf(numericCount, characterCount, valueWidth);
  std::uint8_t* framed = buffer.framed.data();
  putLengthBytes(framed, shape.dataLength);
  putIntoBlocks(framed, 0, buffer.numericValues.data(), shape.numericBytes);
  putIntoBlocks(framed, shape.numericBytes, buffer.characterValues.data(), shape.characterBytes);
  return writeRun(dos, file, framed, pcRecordLength(shape.dataLength));
}

CaseResult translateCase(Dos& dos, FileVariant source, DosFile& sourceFile, DosFile& destinationFile, int numericCount,
                         int characterCount, int valueWidth, CaseBuffer& buffer) {
  // A Mac case of no bytes takes nothing from the source; writing an empty
  // PC record for it on every call would grow the destination without end.
  if (source == FileVariant::mac && shapeOf(numericCount, characterCount, valueWidth).dataLength == 0) return {};
  const CaseResult read = source == FileVariant::pc
                              ? readPcCase(dos, sourceFile, numericCount, characterCount, valueWidth, buffer)
                              : readMacCase(dos, sourceFile, numericCount, characterCount, valueWidth, buffer);
  // A case that did not arrive whole is never written.
  if (read.ioResult != 0 || read.sourceEnded) return read;
  reverseValueBytes(buffer, valueWidth, numericCount);
  substituteMissingValue(buffer, source, valueWidth, numericCount);
  CaseResult written;
  written.ioResult = source == FileVariant::pc
                         ? writeMacCase(dos, destinationFile, numericCount, characterCount, valueWidth, buffer)
                         : writePcCase(dos, destinationFile, numericCount, characterCount, valueWidth, buffer);
  return written;
}

namespace {

// Reverses `count` values from `in` into `out`, exchanging the source form's
// missing-value marker for the target form's on the way (double precision
// only). Written as a plain loop for the compiler to vectorise; a second
// copy for processors with AVX2 is chosen when the program starts.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void reverseValuesInto(const std::uint8_t* in, std::uint8_t* out, int count, int valueWidth, FileVariant source) {
  if (valueWidth == 8) {
    const auto [from, to] = markerExchange(source);
    for (int i = 0; i < count; ++i) {
      std::uint64_t word;
      std::memcpy(&word, in + 8 * i, 8);
      word = std::byteswap(word);
      word = word == from ? to : word;
      std::memcpy(out + 8 * i, &word, 8);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      std::uint32_t word;
      std::memcpy(&word, in + 4 * i, 4);
      word = std::byteswap(word);
      std::memcpy(out + 4 * i, &word, 4);
    }
  }
}

}  // namespace

void translateRecord(FileVariant source, const std::uint8_t* in, std::uint8_t* out, int numericCount,
                     int characterCount, int valueWidth) {
  const CaseShape shape = shapeOf(numericCount, characterCount, valueWidth);
  // Block by block: a block boundary never falls inside a numeric value, so
  // each block is a run of values, then a run of text (either may be empty).
  const bool framedIn = source == FileVariant::pc;
  if (!framedIn) putLengthBytes(out, shape.dataLength);
  for (int start = 0; start < shape.dataLength; start += blockDataBytes) {
    const int end = std::min(shape.dataLength, start + blockDataBytes);
    const std::uint8_t* from = in + (framedIn ? framedOffsetOf(start) : start);
    std::uint8_t* to = out + (framedIn ? start : framedOffsetOf(start));
    const int numericEnd = std::min(end, shape.numericBytes);
    if (numericEnd > start)
      reverseValuesInto(from, to, (numericEnd - start) / shape.valueWidth, shape.valueWidth, source);
    const int textStart = std::max(start, shape.numericBytes);
    if (end > textStart)
      std::memcpy(to + (textStart - start), from + (textStart - start), static_cast<std::size_t>(end - textStart));
  }
}

int recordTransfers(FileVariant form, int numericCount, int characterCount) {
  if (form == FileVariant::pc) return 1;
  return (numericCount > 0 ? 1 : 0) + (characterCount > 0 ? 1 : 0);
}

}  // namespace tramo
