// System files of the statistics package in their two forms: the PC form
// (16-bit little-endian integers, records framed by length bytes in blocks
// of at most 128 data bytes, a lead and a trailer byte) and the Macintosh
// form (32-bit big-endian integers, no framing). Reading and validating
// headers, writing headers, and translating cases.
//
// The library talks only to the file layer: failures come back as I/O
// result codes for the caller to show.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace tramo {

// The form of a system file.
enum class FileVariant : char { mac = 'M', pc = 'P' };

inline constexpr std::uint8_t fileLeadByte = 75;             // first byte of a PC-form file
inline constexpr std::uint8_t fileTrailerByte = 130;         // last byte of a PC-form file
inline constexpr std::uint8_t continuationLengthByte = 129;  // a block the record continues after
inline constexpr int blockDataBytes = 128;                   // data bytes per block, at most
inline constexpr int commentRecordBytes = 72;
inline constexpr int maxCommentRecords = 20;
inline constexpr int commentAreaBytes = commentRecordBytes * maxCommentRecords;  // 1440
inline constexpr std::uint8_t commentTerminator = '$';                           // 1st byte of the last comment record
inline constexpr int nameRecordBytes = 12;
inline constexpr int maxVariables = 256;
inline constexpr int characterMarkIndex = 8;  // "$" as the 9th byte of a name: a character variable
inline constexpr std::uint8_t characterMark = '$';
inline constexpr int characterValueBytes = 12;
inline constexpr int maxCaseBytes = maxVariables * characterValueBytes;  // 3072
// A PC record of maxCaseBytes with its length bytes.
inline constexpr int maxFramedCaseBytes = maxCaseBytes + 2 * ((maxCaseBytes + blockDataBytes - 1) / blockDataBytes);

// The missing-value markers of double-precision files, as their bytes stand
// in a file of each form, and in the other form's byte order.
inline constexpr std::array<std::uint8_t, 8> pcMarkerInPcOrder{0xE3, 0x20, 0x79, 0xCF, 0xF9, 0x12, 0x68, 0xC7};
inline constexpr std::array<std::uint8_t, 8> pcMarkerInMacOrder{0xC7, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE3};
inline constexpr std::array<std::uint8_t, 8> macMarkerInMacOrder{0xC7, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE1};
inline constexpr std::array<std::uint8_t, 8> macMarkerInPcOrder{0xE1, 0x20, 0x79, 0xCF, 0xF9, 0x12, 0x68, 0xC7};

// The exchange a translation from `source` form makes after reversing a
// value: the source form's marker, now in the target form's byte order,
// becomes the target form's own. Both as 8-byte words in the host's order.
struct MarkerExchange {
  std::uint64_t from;
  std::uint64_t to;
};
inline MarkerExchange markerExchange(FileVariant source) {
  return source == FileVariant::pc ? MarkerExchange{std::bit_cast<std::uint64_t>(pcMarkerInMacOrder),
                                                    std::bit_cast<std::uint64_t>(macMarkerInMacOrder)}
                                   : MarkerExchange{std::bit_cast<std::uint64_t>(macMarkerInPcOrder),
                                                    std::bit_cast<std::uint64_t>(pcMarkerInPcOrder)};
}

// An exchange that changes no value: the values are only reversed.
inline constexpr MarkerExchange noMarkerExchange{0, 0};

// Everything the program takes from a header.
struct SystemFileHeader {
  std::int32_t openingCode = 0;
  std::int32_t openingValue2 = 0;
  std::int32_t openingValue3 = 0;
  std::array<std::array<std::uint8_t, commentRecordBytes>, maxCommentRecords> commentRecords{};
  std::int16_t commentBytes = 0;  // 72 x the records read, the "$" record included
  std::int32_t variableCount = 0;
  std::int32_t typeCode = 0;
  std::int32_t precision = 0;  // 1 single (4-byte values), 2 double (8-byte values)
  std::array<std::array<std::uint8_t, nameRecordBytes>, maxVariables> variableNames{};
  std::int32_t numericCount = 0;
  std::int32_t characterCount = 0;
};

// Header readers: true only when the whole header was read and passed the
// tests made while reading (in the PC form: the opening record's values,
// and in both: at most 256 variables); the other ranges are judged by the
// validity checks below. The file is opened, read and closed.
[[nodiscard]] bool readPcHeader(Dos& dos, std::string_view name, SystemFileHeader& header);
[[nodiscard]] bool readMacHeader(Dos& dos, std::string_view name, SystemFileHeader& header);
// Validity checks: a file that cannot be opened or read is not valid.
[[nodiscard]] bool isValidPcFile(Dos& dos, std::string_view name);
[[nodiscard]] bool isValidMacFile(Dos& dos, std::string_view name);
[[nodiscard]] bool isValidFile(Dos& dos, FileVariant variant, std::string_view name);
// Reads the header and says why the file is not a valid system file of that
// form, in words ("ends inside name record 4"); empty when it is valid.
std::string headerProblem(Dos& dos, FileVariant variant, std::string_view name, SystemFileHeader& header);
// The same for a file already open, read from its start; the file is left open.
std::string headerProblemOfOpenFile(Dos& dos, FileVariant variant, DosFile& file, SystemFileHeader& header);

// What a header write did besides its result.
struct HeaderWrite {
  std::int64_t length = 0;  // the header's bytes: where the cases begin
  bool leftEmpty = false;   // a failed header could not be removed; the file was emptied
};
// Header writers: create the file, write the header in one transfer, close
// it. Return 0, or the I/O result of the step that failed (101 for a short
// write); the file is then removed, so that no part of a header is left
// behind, or, where it cannot be removed, emptied (done->leftEmpty).
[[nodiscard]] int writePcHeader(Dos& dos, std::string_view name, const SystemFileHeader& header,
                                HeaderWrite* done = nullptr);
[[nodiscard]] int writeMacHeader(Dos& dos, std::string_view name, const SystemFileHeader& header,
                                 HeaderWrite* done = nullptr);
// The bytes the writers above put into a file of `form` for this header.
[[nodiscard]] std::vector<std::uint8_t> headerBytes(FileVariant form, const SystemFileHeader& header);
// Header lengths: the byte offset of the first case. Kept wide: whatever
// counts an unchecked header holds, the offset is never cut to 16 bits.
[[nodiscard]] std::int64_t pcHeaderLength(std::int32_t commentBytes, std::int32_t variableCount);
[[nodiscard]] std::int64_t macHeaderLength(std::int32_t commentBytes, std::int32_t variableCount);
// The offset of the first case of a file of that form with this header.
[[nodiscard]] inline std::int64_t headerLength(FileVariant form, const SystemFileHeader& header) {
  return form == FileVariant::pc ? pcHeaderLength(header.commentBytes, header.variableCount)
                                 : macHeaderLength(header.commentBytes, header.variableCount);
}

// The shape of one case, worked out once per file: the numeric values come
// first, valueWidth bytes each, then the 12-byte character values. The
// counts are held to what a CaseBuffer holds and any width but 8 is taken
// as 4, so that no shape can make a transfer overrun the buffer.
struct RecordShape {
  int numericCount = 0;
  int characterCount = 0;
  int valueWidth = 4;
  int numericBytes = 0;
  int dataLength = 0;  // L: the data bytes of one case, at most 3072
  int pcLength = 2;    // L + 2 x blocks: one case in the PC form (2 for an empty record)
  // A shape of no data bytes has no cases: a file without variables, or a
  // header whose counts were never checked.
  bool empty() const { return dataLength == 0; }
  // The bytes one case occupies in a file of that form, framing included.
  int length(FileVariant form) const { return form == FileVariant::pc ? pcLength : dataLength; }
};

RecordShape recordShape(int numericCount, int characterCount, int valueWidth);
// The shape of the cases of a header that passed the validity check.
inline RecordShape recordShapeOf(const SystemFileHeader& header) {
  return recordShape(header.numericCount, header.characterCount, 4 * header.precision);
}
[[nodiscard]] int pcRecordLength(int dataLength);  // L + 2 x blocks (2 for an empty record)

// The one value kernel: reverses the bytes of `count` values of `valueWidth`
// bytes from `in` into `out` (which may be `in` itself), and with 8-byte
// values puts `markers.to` where `markers.from` now stands. Returns the
// values that were `markers.to` once reversed: in a translation, data values
// that the target form reads as missing (single precision has none).
std::int64_t translateValues(const std::uint8_t* in, std::uint8_t* out, int count, int valueWidth,
                             MarkerExchange markers);

// One case in memory. Numeric values are packed at valueWidth stride, in
// record order; character values are 12 bytes each. Reused for every case of
// every file; nothing is allocated per case.
struct CaseBuffer {
  std::array<std::uint8_t, maxVariables * 8> numericValues{};
  std::array<std::uint8_t, maxVariables * characterValueBytes> characterValues{};
  // Scratch for a PC record with its length bytes, so that a record moves in
  // one transfer; no part of the case.
  std::array<std::uint8_t, maxFramedCaseBytes> framed{};
};

// The outcome of reading or translating one case. ioResult is the I/O result
// of the failed transfer (0 when none failed); sourceEnded is set when the
// source ended inside the case, in which case nothing was written.
struct CaseResult {
  int ioResult = 0;
  bool sourceEnded = false;
  std::int64_t becameMissing = 0;  // translateCase: data values that became the target's marker
};

// Reads one case in the source form, reverses every numeric value, exchanges
// the double-precision missing-value markers and appends the case in the
// other form.
[[nodiscard]] CaseResult translateCase(Dos& dos, FileVariant source, DosFile& sourceFile, DosFile& destinationFile,
                                       const RecordShape& shape, CaseBuffer& buffer);
// Read one case, leaving the position at the start of the next record. A PC
// record that lacks only its last length byte at the end of the file is
// whole, and the position then stands one past the end. A Mac case of no
// bytes reads nothing; translateCase then writes nothing either.
[[nodiscard]] CaseResult readPcCase(Dos& dos, DosFile& file, const RecordShape& shape, CaseBuffer& buffer);
[[nodiscard]] CaseResult readMacCase(Dos& dos, DosFile& file, const RecordShape& shape, CaseBuffer& buffer);
// The case in the buffer, read in the `source` form, put into the other
// form's byte order with the markers exchanged; returns the data values that
// became the target form's marker.
std::int64_t translateCaseValues(CaseBuffer& buffer, FileVariant source, const RecordShape& shape);
// Append one case; return 0 or the I/O result (101 for a short write).
[[nodiscard]] int writeMacCase(Dos& dos, DosFile& file, const RecordShape& shape, const CaseBuffer& buffer);
// The PC writer frames the record in the buffer's scratch area.
[[nodiscard]] int writePcCase(Dos& dos, DosFile& file, const RecordShape& shape, CaseBuffer& buffer);

// Translates `count` whole records that follow one another in memory: `in`
// holds them as the source form stores them, `out` receives them as the
// other form stores them (values reversed, markers exchanged, framing taken
// off or put on). The many small records of narrow files go in one step.
// Returns the double-precision data values that are the other form's
// missing-value marker once reversed: the translation makes them missing
// values there, and counting them costs nothing beside the reversal.
std::int64_t translateRecords(FileVariant source, const RecordShape& shape, const std::uint8_t* in, std::uint8_t* out,
                              std::int64_t count);
}  // namespace tramo
