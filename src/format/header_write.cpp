// Writing a header in either form, and where a header ends. The destination
// header is built anew from what was read: integers re-encoded, framing
// written fresh, the opening code chosen by the number of variables.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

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

// The bytes of a header, gathered so that the header goes to the file in one
// transfer: a failure leaves nothing of it or all of it to remove.
struct HeaderBytes {
  // PC form: lead byte, framed opening, comment, description and name
  // records; the Mac form is shorter.
  std::array<std::uint8_t, 1 + 8 + maxCommentRecords*(commentRecordBytes + 2) + 8 + maxVariables*(nameRecordBytes + 2)>
      bytes{};
  std::size_t length = 0;

  void put(const std::uint8_t* data, std::size_t count) {
    std::copy(data, data + count, bytes.data() + length);
    length += count;
  }
  // A PC header record, at most 72 bytes, is a single block between two
  // copies of its length.
  void putFramed(const std::uint8_t* data, int count) {
    const auto framing = static_cast<std::uint8_t>(count);
    put(&framing, 1);
    put(data, static_cast<std::size_t>(count));
    put(&framing, 1);
  }
};

void gatherPcRecords(HeaderBytes& out, const SystemFileHeader& header) {
  out.put(&fileLeadByte, 1);

  std::uint8_t opening[6];
  storeLittle16(opening, openingCodeFor(header.variableCount));
  storeLittle16(opening + 2, header.openingValue2);
  storeLittle16(opening + 4, header.openingValue3);
  out.putFramed(opening, sizeof opening);

  for (int j = 0; j < commentRecordCount(header); ++j)
    out.putFramed(header.commentRecords[static_cast<std::size_t>(j)].data(), commentRecordBytes);

  std::uint8_t description[6];
  storeLittle16(description, header.variableCount);
  storeLittle16(description + 2, header.typeCode);
  storeLittle16(description + 4, header.precision);
  out.putFramed(description, sizeof description);

  for (int i = 0; i < nameCount(header); ++i)
    out.putFramed(header.variableNames[static_cast<std::size_t>(i)].data(), nameRecordBytes);
}

void gatherMacRecords(HeaderBytes& out, const SystemFileHeader& header) {
  std::uint8_t opening[12];
  storeBig32(opening, openingCodeFor(header.variableCount));
  storeBig32(opening + 4, header.openingValue2);
  storeBig32(opening + 8, header.openingValue3);
  out.put(opening, sizeof opening);

  for (int j = 0; j < commentRecordCount(header); ++j)
    out.put(header.commentRecords[static_cast<std::size_t>(j)].data(), commentRecordBytes);

  std::uint8_t description[12];
  storeBig32(description, header.variableCount);
  storeBig32(description + 4, header.typeCode);
  storeBig32(description + 8, header.precision);
  out.put(description, sizeof description);

  for (int i = 0; i < nameCount(header); ++i)
    out.put(header.variableNames[static_cast<std::size_t>(i)].data(), nameRecordBytes);
}

// Creates the file, writes the header in one transfer and closes it. The
// first failure is the one reported. A header that did not reach the disk
// whole is removed again: part of a header is no system file, and left under
// the destination's name it would pass for a translation. Where the removal
// is refused (a directory that only lets files grow), the file is emptied
// while still open, and the caller is told.
template <typename GatherRecords>
int writeHeader(Dos& dos, std::string_view name, const SystemFileHeader& header, HeaderWrite* done,
                GatherRecords gatherRecords) {
  HeaderBytes out;
  gatherRecords(out, header);
  if (done) *done = HeaderWrite{static_cast<std::int64_t>(out.length), false};
  DosFile file;
  // The file's buffer comes before the create: memory that runs out
  // leaves the destination as it was.
  file.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(dosBufferSize);
  createFile(dos, file, name);
  if (const int result = ioResult(dos); result != 0) return result;
  std::size_t actual = 0;
  writeBytes(dos, file, out.bytes.data(), out.length, &actual);
  int result = ioResult(dos);
  // A short write is a failure even when the host reports none: the disk is full.
  if (result == 0 && actual != out.length) result = dosWriteError;
  // Handed to the host while the file is open, so that a full disk seen
  // only then can still empty it.
  if (result == 0) {
    flushFile(dos, file);
    result = ioResult(dos);
  }
  if (result != 0) {
    truncateFile(dos, file, 0);
    const int emptied = ioResult(dos);
    closeFile(dos, file);
    (void)ioResult(dos);  // the failure to report is the one above
    removeFile(dos, name);
    if (ioResult(dos) != 0 && done) done->leftEmpty = emptied == 0;
    return result;
  }
  closeFile(dos, file);
  if (const int closeResult = ioResult(dos); closeResult != 0) {
    removeFile(dos, name);
    (void)ioResult(dos);  // the failure to report is the close's
    return closeResult;
  }
  return 0;
}

}  // namespace

std::vector<std::uint8_t> headerBytes(FileVariant form, const SystemFileHeader& header) {
  HeaderBytes out;
  if (form == FileVariant::pc)
    gatherPcRecords(out, header);
  else
    gatherMacRecords(out, header);
  return {out.bytes.begin(), out.bytes.begin() + static_cast<std::ptrdiff_t>(out.length)};
}

int writePcHeader(Dos& dos, std::string_view name, const SystemFileHeader& header, HeaderWrite* done) {
  return writeHeader(dos, name, header, done, gatherPcRecords);
}

int writeMacHeader(Dos& dos, std::string_view name, const SystemFileHeader& header, HeaderWrite* done) {
  return writeHeader(dos, name, header, done, gatherMacRecords);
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
