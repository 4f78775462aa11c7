// Reading and judging headers. There is no signature to test: a file is a
// system file of a form when its header reads completely in that form and
// its values lie in range. The PC form's lead byte and length bytes are read
// past without looking at them, since files written by other programs are
// known to hold odd values there.

#include <limits>
#include <string>

#include "format/byte_order.h"
#include "format/system_file.h"

namespace tramo {

namespace {

// A read succeeds only when every byte asked for arrives without an error;
// the result is taken at once so that no error is left pending.
bool readPiece(Dos& dos, DosFile& file, void* target, std::size_t count) {
  std::size_t actual = 0;
  readBytes(dos, file, target, count, &actual);
  return ioResult(dos) == 0 && actual == count;
}

bool readLittle16(Dos& dos, DosFile& file, std::int32_t& field) {
  std::uint8_t bytes[2];
  if (!readPiece(dos, file, bytes, sizeof bytes)) return false;
  field = loadLittle16(bytes);
  return true;
}

// Mac fields other than the variable count carry their value in the last
// byte; the three leading bytes are ignored.
bool readMacLastByte(Dos& dos, DosFile& file, std::int32_t& field) {
  std::uint8_t bytes[4];
  if (!readPiece(dos, file, bytes, sizeof bytes)) return false;
  field = bytes[3];
  return true;
}

bool skipLengthByte(Dos& dos, DosFile& file) {
  std::uint8_t ignored;
  return readPiece(dos, file, &ignored, 1);
}

void clearDerived(SystemFileHeader& header) {
  header.numericCount = 0;
  header.characterCount = 0;
  header.openingCode = 0;
  header.openingValue2 = 0;
  header.openingValue3 = 0;
  header.variableCount = 0;
  header.typeCode = 0;
  header.precision = 0;
  header.commentBytes = 0;
}

void countCharacterVariables(SystemFileHeader& header) {
  header.characterCount = header.variableCount - header.numericCount;
}

bool isNumericName(const std::array<std::uint8_t, nameRecordBytes>& name) {
  return name[characterMarkIndex] != characterMark;
}

// Every way a header can fail to read is named, for the tools that say why
// a file is not a system file.
struct Reasons {
  std::string* why;
  bool operator()(std::string text) const {
    if (why) *why = std::move(text);
    return false;
  }
};

std::string numbered(const char* what, int index) { return std::string(what) + " " + std::to_string(index); }

bool readPcFields(Dos& dos, DosFile& file, SystemFileHeader& header, Reasons fail) {
  // Lead byte and the opening record's leading length byte.
  if (!skipLengthByte(dos, file) || !skipLengthByte(dos, file) || !readLittle16(dos, file, header.openingCode))
    return fail("ends inside the opening record");
  // Narrower than the 10..40 that rangeProblem asks of both forms: a PC
  // file with a code of 10 to 19 is not valid, a Mac file with one is.
  if (header.openingCode < 20 || header.openingCode > 40)
    return fail("opening code " + std::to_string(header.openingCode) + " is outside 20..40");
  if (!readLittle16(dos, file, header.openingValue2)) return fail("ends inside the opening record");
  if (header.openingValue2 > 10)
    return fail("second opening value " + std::to_string(header.openingValue2) + " exceeds 10");
  if (!readLittle16(dos, file, header.openingValue3)) return fail("ends inside the opening record");
  if (header.openingValue3 > 10)
    return fail("third opening value " + std::to_string(header.openingValue3) + " exceeds 10");
  if (!skipLengthByte(dos, file)) return fail("ends inside the opening record");

  for (int j = 1;; ++j) {
    // 20 records and no "$" among them
    if (commentRecordBytes * j > commentAreaBytes) return fail("no comment record begins with $ within 20 records");
    auto& record = header.commentRecords[static_cast<std::size_t>(j - 1)];
    if (!skipLengthByte(dos, file) || !readPiece(dos, file, record.data(), record.size()) || !skipLengthByte(dos, file))
      return fail("ends inside " + numbered("comment record", j));
    if (record[0] == commentTerminator) {
      header.commentBytes = static_cast<std::int16_t>(commentRecordBytes * j);
      break;
    }
  }

  if (!skipLengthByte(dos, file) || !readLittle16(dos, file, header.variableCount) ||
      !readLittle16(dos, file, header.typeCode) || !readLittle16(dos, file, header.precision) ||
      !skipLengthByte(dos, file))
    return fail("ends inside the description record");
  // Rejected before any name is read.
  if (header.variableCount > maxVariables)
    return fail("variable count " + std::to_string(header.variableCount) + " exceeds 256");

  header.numericCount = 0;
  for (int i = 0; i < header.variableCount; ++i) {
    auto& name = header.variableNames[static_cast<std::size_t>(i)];
    if (!skipLengthByte(dos, file) || !readPiece(dos, file, name.data(), name.size()) || !skipLengthByte(dos, file))
      return fail("ends inside " + numbered("name record", i + 1));
    if (isNumericName(name)) ++header.numericCount;
  }
  countCharacterVariables(header);
  return true;
}

bool readMacFields(Dos& dos, DosFile& file, SystemFileHeader& header, Reasons fail) {
  // No range is tested on the opening record of the Mac form.
  if (!readMacLastByte(dos, file, header.openingCode) || !readMacLastByte(dos, file, header.openingValue2) ||
      !readMacLastByte(dos, file, header.openingValue3))
    return fail("ends inside the opening record");

  for (int j = 1;; ++j) {
    if (commentRecordBytes * j > commentAreaBytes) return fail("no comment record begins with $ within 20 records");
    auto& record = header.commentRecords[static_cast<std::size_t>(j - 1)];
    if (!readPiece(dos, file, record.data(), record.size()))
      return fail("ends inside " + numbered("comment record", j));
    if (record[0] == commentTerminator) {
      header.commentBytes = static_cast<std::int16_t>(commentRecordBytes * j);
      break;
    }
  }

  // The variable count, unlike the other fields, is the whole field.
  std::uint8_t countField[4];
  if (!readPiece(dos, file, countField, sizeof countField)) return fail("ends inside the description record");
  const std::uint32_t variableCount = loadBig32(countField);
  header.variableCount = variableCount > std::numeric_limits<std::int32_t>::max()
                             ? std::numeric_limits<std::int32_t>::max()
                             : static_cast<std::int32_t>(variableCount);
  if (!readMacLastByte(dos, file, header.typeCode) || !readMacLastByte(dos, file, header.precision))
    return fail("ends inside the description record");
  if (variableCount > maxVariables) return fail("variable count " + std::to_string(variableCount) + " exceeds 256");

  header.numericCount = 0;
  for (int i = 0; i < header.variableCount; ++i) {
    auto& name = header.variableNames[static_cast<std::size_t>(i)];
    if (!readPiece(dos, file, name.data(), name.size())) return fail("ends inside " + numbered("name record", i + 1));
    if (isNumericName(name)) ++header.numericCount;
  }
  countCharacterVariables(header);
  return true;
}

// Opens the file, reads its header with `readFields` and closes it again on
// every path. A file that does not open is not a system file.
template <typename ReadFields>
bool readHeader(Dos& dos, std::string_view name, SystemFileHeader& header, ReadFields readFields,
                std::string* why = nullptr) {
  clearDerived(header);
  DosFile file;
  openForReading(dos, file, name);
  if (int code = ioResult(dos)) return Reasons{why}("cannot be opened (DOS error " + std::to_string(code) + ")");
  const bool complete = readFields(dos, file, header, Reasons{why});
  closeFile(dos, file);
  (void)ioResult(dos);  // the header was read or not; a failed close changes neither
  return complete;
}

// The ranges a complete header must hold to be a system file; the reason
// for the first that fails, or nothing.
std::string rangeProblem(const SystemFileHeader& header) {
  if (header.variableCount > maxVariables)
    return "variable count " + std::to_string(header.variableCount) + " exceeds 256";
  if (header.precision < 1 || header.precision > 2)
    return "precision " + std::to_string(header.precision) + " is neither 1 nor 2";
  if (header.typeCode < 1 || header.typeCode > 9)
    return "type code " + std::to_string(header.typeCode) + " is outside 1..9";
  // Wider than the PC reader's own 20..40 (see readPcFields).
  if (header.openingCode < 10 || header.openingCode > 40)
    return "opening code " + std::to_string(header.openingCode) + " is outside 10..40";
  return {};
}

bool passesValidity(bool complete, const SystemFileHeader& header) { return complete && rangeProblem(header).empty(); }

}  // namespace

bool readPcHeader(Dos& dos, std::string_view name, SystemFileHeader& header) {
  return readHeader(dos, name, header, readPcFields);
}

bool readMacHeader(Dos& dos, std::string_view name, SystemFileHeader& header) {
  return readHeader(dos, name, header, readMacFields);
}

bool isValidPcFile(Dos& dos, std::string_view name) {
  SystemFileHeader header;
  const bool complete = readPcHeader(dos, name, header);
  return passesValidity(complete, header);
}

bool isValidMacFile(Dos& dos, std::string_view name) {
  SystemFileHeader header;
  const bool complete = readMacHeader(dos, name, header);
  return passesValidity(complete, header);
}

bool isValidFile(Dos& dos, FileVariant variant, std::string_view name) {
  return variant == FileVariant::pc ? isValidPcFile(dos, name) : isValidMacFile(dos, name);
}

std::string headerProblemOfOpenFile(Dos& dos, FileVariant variant, DosFile& file, SystemFileHeader& header) {
  clearDerived(header);
  seekTo(dos, file, 0);
  if (int code = ioResult(dos)) return "cannot be read (DOS error " + std::to_string(code) + ")";
  std::string why;
  const bool complete = variant == FileVariant::pc ? readPcFields(dos, file, header, Reasons{&why})
                                                   : readMacFields(dos, file, header, Reasons{&why});
  if (!complete) return why.empty() ? std::string("the header does not read completely") : why;
  return rangeProblem(header);
}

std::string headerProblem(Dos& dos, FileVariant variant, std::string_view name, SystemFileHeader& header) {
  std::string why;
  const bool complete = variant == FileVariant::pc ? readHeader(dos, name, header, readPcFields, &why)
                                                   : readHeader(dos, name, header, readMacFields, &why);
  if (!complete) return why.empty() ? std::string("the header does not read completely") : why;
  return rangeProblem(header);
}

}  // namespace tramo
