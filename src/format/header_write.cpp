// Writing a header in either form, and where a header ends. The destination
// header is built anew from what was read: integers re-encoded, framing
// written fresh, the opening code chosen by the number of variables.

#include <algorithm>
#include <cstddef>

#include "format/byte_order.h"
#include "format/system_file.h"

namespace tramo {

namespace {

// The package takes 20 for files of up to 200 variables and 40 above; the
// source's own code is never carried over.
std::int32_t openingCodeFor(std::int32_t variableCount) { return variableCount <= 200 ? 20 : 40; }

// The header is written as the reader produced it; the counts are held to
// what the header's arrays can hold, whatever they say.
int commentRecordCount(const SystemFileHeader& header) {
  return std::clamp(header.commentBytes / commentRecordBytes, 0, maxCommentRecords);
}
int nameCount(const SystemFileHeader& header) { return std::clamp(header.variableCount, 0, maxVariables); }

// A short write is a failure even when the host reports none: the disk is full.
int writePiece(Dos& dos, DosFile& file, const void* bytes, std::size_t count) {
  std::size_t actual = 0;
  writeBytes(dos, file, bytes, count, &actual);
  if (const int result = ioResult(dos); result != 0) return result;
  return actual == count ? 0 : dosWriteError;
}

// A header record, at most 72 bytes, is a single block between two copies
// of its length.
int writePcRecord(Dos& dos, DosFile& file, const std::uint8_t* data, int length) {
  std::uint8_t framed[commentRecordBytes + 2];
  framed[0] = static_cast<std::uint8_t>(length);
  std::copy(data, data + length, framed + 1);
  framed[length + 1] = static_cast<std::uint8_t>(length);
  return writePiece(dos, file, framed, static_cast<std::size_t>(length + 2));
}

int writePcRecords(Dos& dos, DosFile& file, const SystemFileHeader& header) {
  if (const int result = writePiece(dos, file, &fileLeadByte, 1)) return result;

  std::uint8_t opening[6];
  storeLittle16(opening, openingCodeFor(header.variableCount));
  storeLittle16(opening + 2, header.openingValue2);
  storeLittle16(opening + 4, header.openingValue3);
  if (const int result = writePcRecord(dos, file, opening, sizeof opening)) return result;

  for (int j = 0; j < commentRecordCount(header); ++j) {
    const auto& record = header.commentRecords[static_cast<std::size_t>(j)];
    if (const int result = writePcRecord(dos, file, record.data(), commentRecordBytes)) return result;
  }

  std::uint8_t description[6];
  storeLittle16(description, header.variableCount);
  storeLittle16(description + 2, header.typeCode);
  storeLittle16(description + 4, header.precision);
  if (const int result = writePcRecord(dos, file, description, sizeof description)) return result;

  for (int i = 0; i < nameCount(header); ++i) {
    const auto& name = header.variableNames[static_cast<std::size_t>(i)];
    if (const int result = writePcRecord(dos, file, name.data(), nameRecordBytes)) return result;
  }
  return 0;
}

int writeMacRecords(Dos& dos, DosFile& file, const SystemFileHeader& header) {
  std::uint8_t opening[12];
  storeBig32(opening, openingCodeFor(header.variableCount));
  storeBig32(opening + 4, header.openingValue2);
  storeBig32(opening + 8, header.openingValue3);
  if (const int result = writePiece(dos, file, opening, sizeof opening)) return result;

  for (int j = 0; j < commentRecordCount(header); ++j) {
    const auto& record = header.commentRecords[static_cast<std::size_t>(j)];
    if (const int result = writePiece(dos, file, record.data(), record.size())) return result;
  }

  std::uint8_t description[12];
  storeBig32(description, header.variableCount);
  storeBig32(description + 4, header.typeCode);
  storeBig32(description + 8, header.precision);
  if (const int result = writePiece(dos, file, description, sizeof description)) return result;

  for (int i = 0; i < nameCount(header); ++i) {
    const auto& name = header.variableNames[static_cast<std::size_t>(i)];
    if (const int result = writePiece(dos, file, name.data(), name.size())) return result;
  }
  return 0;
}

// Creates the file, writes the records and closes it. The first failure is
// the one reported. A header that did not reach the disk whole is removed
// again: part of a header is no system file, and left under the
// destination's name it would pass for a translation.
template <typename WriteRecords>
int writeHeader(Dos& dos, std::string_view name, const SystemFileHeader& header, WriteRecords writeRecords) {
  DosFile file;
  createFile(dos, file, name);
  if (const int result = ioResult(dos); result != 0) return result;
  const int writeResult = writeRecords(dos, file, header);
  closeFile(dos, file);
  const int closeResult = ioResult(dos);
  const int result = writeResult != 0 ? writeResult : closeResult;
  if (result != 0) {
    removeFile(dos, name);
    (void)ioResult(dos);  // the failure to report is the one above
  }
  return result;
}

}  // namespace

int writePcHeader(Dos& dos, std::string_view name, const SystemFileHeader& header) {
  return writeHeader(dos, name, header, writePcRecords);
}

int writeMacHeader(Dos& dos, std::string_view name, const SystemFileHeader& header) {
  return writeHeader(dos, name, header, writeMacRecords);
}

// Lead byte and framed opening record (9), 74 per framed comment record,
// framed description record (8), 14 per framed name record.
std::int64_t pcHeaderLength(std::int32_t commentBytes, std::int32_t variableCount) {
  return std::int64_t{commentBytes} + 9 + (2 * std::int64_t{commentBytes}) / commentRecordBytes + 8 +
         14 * std::int64_t{variableCount};
}

// Three 4-byte integers on each side of the comment records, 12 per name.
std::int64_t macHeaderLength(std::int32_t commentBytes, std::int32_t variableCount) {
  return std::int64_t{commentBytes} + 24 + 12 * std::int64_t{variableCount};
}

}  // namespace tramo
