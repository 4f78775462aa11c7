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
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "format/pc_blocks.h"
#include "format/system_file.h"

namespace tramo {

namespace {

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

// The value kernel: each value reversed and, with 8-byte values, the one
// marker put in the other's place; counted on the way, the values that are
// the other's marker once reversed (which become missing values there). A
// plain loop between two buffers for the compiler to vectorise; inlined
// where the count or width is known.
template <typename Word>
inline std::int64_t reverseWords(const std::uint8_t* in, std::uint8_t* out, int count, MarkerExchange markers) {
  std::int64_t becoming = 0;
  for (int i = 0; i < count; ++i) {
    Word word;
    std::memcpy(&word, in + sizeof(Word) * i, sizeof(Word));
    word = std::byteswap(word);
    if constexpr (sizeof(Word) == 8) {
      becoming += word == markers.to;
      word = word == markers.from ? markers.to : word;
    }
    std::memcpy(out + sizeof(Word) * i, &word, sizeof(Word));
  }
  return becoming;
}

inline std::int64_t reverseValues(const std::uint8_t* in, std::uint8_t* out, int count, int valueWidth,
                                  MarkerExchange markers) {
  if (valueWidth == 8) return reverseWords<std::uint64_t>(in, out, count, markers);
  return reverseWords<std::uint32_t>(in, out, count, markers);
}

FileVariant otherForm(FileVariant form) { return form == FileVariant::pc ? FileVariant::mac : FileVariant::pc; }

// One record of at most one block: in the PC form the data between two
// length bytes.
inline std::int64_t translateSmallRecord(FileVariant source, const RecordShape& shape, const std::uint8_t* in,
                                         std::uint8_t* out, MarkerExchange markers) {
  if (source == FileVariant::pc) {
    ++in;
  } else {
    out[0] = static_cast<std::uint8_t>(shape.dataLength);
    out[shape.dataLength + 1] = static_cast<std::uint8_t>(shape.dataLength);
    ++out;
  }
  const std::int64_t becoming = reverseValues(in, out, shape.numericCount, shape.valueWidth, markers);
  if (shape.dataLength > shape.numericBytes)
    std::memcpy(out + shape.numericBytes, in + shape.numericBytes,
                static_cast<std::size_t>(shape.dataLength - shape.numericBytes));
  return becoming;
}

// A record longer than one block, block by block: a block boundary never
// falls inside a numeric value, so each block is a run of values, then a run
// of text (either may be empty).
std::int64_t translateLongRecord(FileVariant source, const RecordShape& shape, const std::uint8_t* in,
                                 std::uint8_t* out, MarkerExchange markers) {
  std::int64_t becoming = 0;
  const bool framedIn = source == FileVariant::pc;
  if (!framedIn) putLengthBytes(out, shape.dataLength);
  for (int start = 0; start < shape.dataLength; start += blockDataBytes) {
    const int end = std::min(shape.dataLength, start + blockDataBytes);
    const std::uint8_t* from = in + (framedIn ? framedOffsetOf(start) : start);
    std::uint8_t* to = out + (framedIn ? start : framedOffsetOf(start));
    const int numericEnd = std::min(end, shape.numericBytes);
    if (numericEnd > start)
      becoming += translateValues(from, to, (numericEnd - start) / shape.valueWidth, shape.valueWidth, markers);
    const int textStart = std::max(start, shape.numericBytes);
    if (end > textStart)
      std::memcpy(to + (textStart - start), from + (textStart - start), static_cast<std::size_t>(end - textStart));
  }
  return becoming;
}

// The commonest narrow shapes, a few numeric values and no text, go through
// one byte shuffle per group of records: 16 bytes in, 16 out, the values
// reversed and the length bytes put on or dropped on the way.
struct ShuffleShape {
  int numericCount;
  int valueWidth;
};
constexpr ShuffleShape shuffleShapes[] = {{1, 4}, {2, 4}, {3, 4}, {1, 8}};

struct RecordShuffle {
  int group = 0;                        // records per shuffle
  std::array<std::uint8_t, 16> take{};  // source byte of each output byte; 0x80: none
  std::array<std::uint8_t, 16> fill{};  // the length bytes, 0 elsewhere
};

constexpr RecordShuffle shuffleFor(FileVariant source, ShuffleShape shape) {
  RecordShuffle shuffle;
  const int dataLength = shape.numericCount * shape.valueWidth;
  const int framedLength = dataLength + 2;
  shuffle.group = 16 / framedLength;
  shuffle.take.fill(0x80);
  const int inLength = source == FileVariant::pc ? framedLength : dataLength;
  const int outLength = source == FileVariant::pc ? dataLength : framedLength;
  for (int k = 0; k < shuffle.group; ++k) {
    const int in = k * inLength + (source == FileVariant::pc ? 1 : 0);
    const int out = k * outLength + (source == FileVariant::pc ? 0 : 1);
    if (source == FileVariant::mac) {
      shuffle.fill[static_cast<std::size_t>(out - 1)] = static_cast<std::uint8_t>(dataLength);
      shuffle.fill[static_cast<std::size_t>(out + dataLength)] = static_cast<std::uint8_t>(dataLength);
    }
    for (int v = 0; v < shape.numericCount; ++v)
      for (int b = 0; b < shape.valueWidth; ++b)
        shuffle.take[static_cast<std::size_t>(out + v * shape.valueWidth + b)] =
            static_cast<std::uint8_t>(in + v * shape.valueWidth + shape.valueWidth - 1 - b);
  }
  return shuffle;
}

template <FileVariant source>
constexpr std::array<RecordShuffle, std::size(shuffleShapes)> shufflesFrom() {
  std::array<RecordShuffle, std::size(shuffleShapes)> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = shuffleFor(source, shuffleShapes[i]);
  return table;
}
constexpr auto shufflesFromPc = shufflesFrom<FileVariant::pc>();
constexpr auto shufflesFromMac = shufflesFrom<FileVariant::mac>();

const RecordShuffle* shuffleOf(FileVariant source, const RecordShape& shape) {
  if (shape.characterCount != 0) return nullptr;
  for (std::size_t i = 0; i < std::size(shuffleShapes); ++i)
    if (shuffleShapes[i].numericCount == shape.numericCount && shuffleShapes[i].valueWidth == shape.valueWidth)
      return source == FileVariant::pc ? &shufflesFromPc[i] : &shufflesFromMac[i];
  return nullptr;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TRAMO_RECORD_SHUFFLE 1
// The baseline x86-64 instruction set has no byte shuffle: this runs only
// where the processor has SSSE3. Returns the records done; a 16-byte load
// or store never reaches past the run, so the last few are left over.
__attribute__((target("ssse3"))) std::int64_t shuffleRecords(const RecordShuffle& shuffle, int inLength, int outLength,
                                                             const std::uint8_t* in, std::uint8_t* out,
                                                             std::int64_t count) {
  const std::int64_t reach = (16 + std::min(inLength, outLength) - 1) / std::min(inLength, outLength);
  const __m128i take = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle.take.data()));
  const __m128i fill = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle.fill.data()));
  const int group = shuffle.group;
  const std::int64_t inStep = std::int64_t{group} * inLength;
  const std::int64_t outStep = std::int64_t{group} * outLength;
  std::int64_t done = 0;
  for (; done + reach <= count; done += group) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(bytes, take), fill));
    in += inStep;
    out += outStep;
  }
  return done;
}
#endif

// With 8-byte values the shuffle only reverses: the markers are exchanged
// (and the values that become one counted) after it.
std::int64_t exchangeMarkers(std::uint8_t* out, int outLength, int offset, std::int64_t count, MarkerExchange markers) {
  std::int64_t becoming = 0;
  for (std::int64_t r = 0; r < count; ++r, out += outLength) {
    std::uint64_t word;
    std::memcpy(&word, out + offset, 8);
    becoming += word == markers.to;
    if (word == markers.from) std::memcpy(out + offset, &markers.to, 8);
  }
  return becoming;
}

}  // namespace

RecordShape recordShape(int numericCount, int characterCount, int valueWidth) {
  RecordShape shape;
  shape.valueWidth = valueWidth == 8 ? 8 : 4;
  shape.numericCount = std::clamp(numericCount, 0, maxVariables);
  shape.characterCount = std::clamp(characterCount, 0, maxVariables - shape.numericCount);
  shape.numericBytes = shape.numericCount * shape.valueWidth;
  shape.dataLength = shape.numericBytes + shape.characterCount * characterValueBytes;
  shape.pcLength = pcRecordLength(shape.dataLength);
  return shape;
}

int pcRecordLength(int dataLength) {
  if (dataLength <= 0) return 2;  // one empty block
  return dataLength + 2 * ((dataLength + blockDataBytes - 1) / blockDataBytes);
}

// A second copy for processors with AVX2 is chosen when the program starts.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
std::int64_t
translateValues(const std::uint8_t* in, std::uint8_t* out, int count, int valueWidth, MarkerExchange markers) {
  return reverseValues(in, out, count, valueWidth, markers);
}

CaseResult readPcCase(Dos& dos, DosFile& file, const RecordShape& shape, CaseBuffer& buffer) {
  std::size_t actual = 0;
  readBytes(dos, file, buffer.framed.data(), static_cast<std::size_t>(shape.pcLength), &actual);
  CaseResult result;
  if ((result.ioResult = ioResult(dos)) != 0) return result;
  // The record is whole when all its data bytes arrived; a file cut right
  // before the record's last length byte still holds the complete case.
  const auto needed = static_cast<std::size_t>(shape.pcLength - 1);
  if (actual < needed) {
    result.sourceEnded = true;
    return result;
  }
  // Length bytes are never examined: the shape of a record comes from the
  // header alone.
  takeFromBlocks(buffer.framed.data(), 0, buffer.numericValues.data(), shape.numericBytes);
  takeFromBlocks(buffer.framed.data(), shape.numericBytes, buffer.characterValues.data(),
                 shape.dataLength - shape.numericBytes);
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

CaseResult readMacCase(Dos& dos, DosFile& file, const RecordShape& shape, CaseBuffer& buffer) {
  CaseResult result;
  if (readRun(dos, file, buffer.numericValues.data(), shape.numericBytes, result))
    readRun(dos, file, buffer.characterValues.data(), shape.dataLength - shape.numericBytes, result);
  return result;
}

std::int64_t translateCaseValues(CaseBuffer& buffer, FileVariant source, const RecordShape& shape) {
  return translateValues(buffer.numericValues.data(), buffer.numericValues.data(), shape.numericCount, shape.valueWidth,
                         markerExchange(source));
}

int writeMacCase(Dos& dos, DosFile& file, const RecordShape& shape, const CaseBuffer& buffer) {
  if (const int result = writeRun(dos, file, buffer.numericValues.data(), shape.numericBytes)) return result;
  return writeRun(dos, file, buffer.characterValues.data(), shape.dataLength - shape.numericBytes);
}

int writePcCase(Dos& dos, DosFile& file, const RecordShape& shape, CaseBuffer& buffer) {
  std::uint8_t* framed = buffer.framed.data();
  putLengthBytes(framed, shape.dataLength);
  putIntoBlocks(framed, 0, buffer.numericValues.data(), shape.numericBytes);
  putIntoBlocks(framed, shape.numericBytes, buffer.characterValues.data(), shape.dataLength - shape.numericBytes);
  return writeRun(dos, file, framed, shape.pcLength);
}

CaseResult translateCase(Dos& dos, FileVariant source, DosFile& sourceFile, DosFile& destinationFile,
                         const RecordShape& shape, CaseBuffer& buffer) {
  // A Mac case of no bytes takes nothing from the source; writing an empty
  // PC record for it on every call would grow the destination without end.
  if (source == FileVariant::mac && shape.empty()) return {};
  const CaseResult read = source == FileVariant::pc ? readPcCase(dos, sourceFile, shape, buffer)
                                                    : readMacCase(dos, sourceFile, shape, buffer);
  // A case that did not arrive whole is never written.
  if (read.ioResult != 0 || read.sourceEnded) return read;
  CaseResult written;
  written.becameMissing = translateCaseValues(buffer, source, shape);
  written.ioResult = source == FileVariant::pc ? writeMacCase(dos, destinationFile, shape, buffer)
                                               : writePcCase(dos, destinationFile, shape, buffer);
  return written;
}

std::int64_t translateRecords(FileVariant source, const RecordShape& shape, const std::uint8_t* in, std::uint8_t* out,
                              std::int64_t count) {
  const MarkerExchange markers = markerExchange(source);
  const int inLength = shape.length(source), outLength = shape.length(otherForm(source));
  std::int64_t becoming = 0;
  if (shape.dataLength > blockDataBytes) {
    for (std::int64_t r = 0; r < count; ++r, in += inLength, out += outLength)
      becoming += translateLongRecord(source, shape, in, out, markers);
    return becoming;
  }
  std::int64_t done = 0;
#ifdef TRAMO_RECORD_SHUFFLE
  static const bool haveShuffle = __builtin_cpu_supports("ssse3");
  if (const RecordShuffle* shuffle = haveShuffle ? shuffleOf(source, shape) : nullptr) {
    done = shuffleRecords(*shuffle, inLength, outLength, in, out, count);
    if (shape.valueWidth == 8)
      becoming += exchangeMarkers(out, outLength, source == FileVariant::pc ? 0 : 1, done, markers);
    in += done * inLength;
    out += done * outLength;
  }
#endif
  for (; done < count; ++done, in += inLength, out += outLength)
    becoming += translateSmallRecord(source, shape, in, out, markers);
  return becoming;
}

}  // namespace tramo
