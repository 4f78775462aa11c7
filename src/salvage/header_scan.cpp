/*
 * Parses a system file's header from memory in one forward pass: opening record, comment records,
 * description record, then one name record per variable. A bounded cursor refuses to read past the
 * end, and a refusal ends the scan with its reason and the offset reached. In the PC form, length
 * bytes that differ from the expected ones are only noted, so such a header can still be read
 * whole. The range test comes last and settles valid separately from complete.
 */
#include "salvage/header_scan.h"

#include "format/byte_order.h"

namespace tramo {

namespace {

struct Reader {
  const std::uint8_t* bytes;
  std::int64_t size;
  std::int64_t at = 0;
  bool take(void* out, std::int64_t count) {
    // Compares with what is left instead of adding to the position, which cannot overflow. A
    // refused read leaves the position where it was.
    if (count > size - at) return false;
    if (out != nullptr) std::copy(bytes + at, bytes + at + count, static_cast<std::uint8_t*>(out));
    at += count;
    return true;
  }
  // A PC length byte: read past, and compared with what the writers put.
  bool lengthByte(int expected, bool& intact) {
    if (at >= size) return false;
    if (bytes[at] != expected) intact = false;
    ++at;
    return true;
  }
};

}  // namespace

// Tests in a fixed order and reports only the first failure. The opening fields come first, which
// lets scanHeader call this before the other fields are read.
std::string rangeProblem(FileVariant form, const SystemFileHeader& header) {
  const int lowestCode = form == FileVariant::pc ? 20 : 10;
  if (header.openingCode < lowestCode || header.openingCode > 40)
    return "opening code " + std::to_string(header.openingCode) + " is not " + std::to_string(lowestCode) + " to 40";
  // Only the PC form limits these two values.
  if (form == FileVariant::pc && (header.openingValue2 > 10 || header.openingValue3 > 10))
    return "an opening value above 10";
  if (header.variableCount > maxVariables) return "more than 256 variables";
  if (header.typeCode < 1 || header.typeCode > 9)
    return "type code " + std::to_string(header.typeCode) + " is not 1 to 9";
  if (header.precision < 1 || header.precision > 2)
    return "precision " + std::to_string(header.precision) + " is neither 1 nor 2";
  return {};
}

HeaderScan scanHeader(FileVariant form, const std::uint8_t* bytes, std::int64_t size, const HeaderReading& reading) {
  HeaderScan scan;
  SystemFileHeader& h = scan.header;
  Reader in{bytes, size};
  const bool pc = form == FileVariant::pc;
  auto fail = [&](std::string why) {
    scan.problem = std::move(why);
    scan.length = in.at;
    return scan;
  };
  std::uint8_t field[12];
  if (pc) {
    if (!in.take(field, 1)) return fail("empty");
    if (field[0] != fileLeadByte) scan.framingIntact = false;
    if (!in.lengthByte(6, scan.framingIntact) || !in.take(field, 6)) return fail("ends inside the opening record");
    h.openingCode = loadLittle16(field);
    h.openingValue2 = loadLittle16(field + 2);
    h.openingValue3 = loadLittle16(field + 4);
    if (!in.lengthByte(6, scan.framingIntact)) return fail("ends inside the opening record");
  } else {
    if (!in.take(field, 12)) return fail(size == 0 ? "empty" : "ends inside the opening record");
    h.openingCode = field[3];
    h.openingValue2 = field[7];
    h.openingValue3 = field[11];
  }
  // Applied before any further record is read, unless the reading lifts it; the final range test
  // still judges the same fields.
  if (pc && !reading.anyOpening &&
      (h.openingCode < 20 || h.openingCode > 40 || h.openingValue2 > 10 || h.openingValue3 > 10))
    return fail(rangeProblem(form, h));
  for (int j = 0;; ++j) {
    if (j == maxCommentRecords) return fail("no comment record of the first 20 begins with \"$\"");
    auto& record = h.commentRecords[static_cast<std::size_t>(j)];
    if ((pc && !in.lengthByte(commentRecordBytes, scan.framingIntact)) || !in.take(record.data(), commentRecordBytes) ||
        (pc && !in.lengthByte(commentRecordBytes, scan.framingIntact)))
      return fail("ends inside comment record " + std::to_string(j + 1));
    // With a given count of 3, a "$" on record 1 or 2 contradicts the reading and fails.
    if (reading.commentRecords > 0 && j + 1 < reading.commentRecords && record[0] == commentTerminator)
      return fail("comment record " + std::to_string(j + 1) + " ends the comments");
    // With a given count the last record ends the comments whatever its first byte is, and
    // receives the "$"; without one, the first record beginning with "$" ends them.
    if (reading.commentRecords > 0 ? j + 1 == reading.commentRecords : record[0] == commentTerminator) {
      record[0] = commentTerminator;
      h.commentBytes = static_cast<std::int16_t>(commentRecordBytes * (j + 1));
      break;
    }
  }
  if (pc) {
    if (!in.lengthByte(6, scan.framingIntact) || !in.take(field, 6) || !in.lengthByte(6, scan.framingIntact))
      return fail("ends inside the description record");
    h.variableCount = loadLittle16(field);
    h.typeCode = loadLittle16(field + 2);
    h.precision = loadLittle16(field + 4);
  } else {
    if (!in.take(field, 12)) return fail("ends inside the description record");
    // Capped so that a huge unsigned count cannot turn negative: 0xFFFFFFFF would become -1 and
    // slip under the limit below.
    h.variableCount = static_cast<std::int32_t>(loadBig32(field) > 0x7FFFFFFF ? 0x7FFFFFFF : loadBig32(field));
    h.typeCode = field[7];
    h.precision = field[11];
  }
  // Replaced before the limit and the name loop, so the given count decides how many name records
  // are read.
  if (reading.variableCount >= 0) h.variableCount = reading.variableCount;
  if (reading.precision > 0) h.precision = reading.precision;
  if (h.variableCount > maxVariables) return fail("announces " + std::to_string(h.variableCount) + " variables");
  for (int i = 0; i < h.variableCount; ++i) {
    auto& name = h.variableNames[static_cast<std::size_t>(i)];
    if ((pc && !in.lengthByte(nameRecordBytes, scan.framingIntact)) || !in.take(name.data(), nameRecordBytes) ||
        (pc && !in.lengthByte(nameRecordBytes, scan.framingIntact)))
      return fail("ends inside name record " + std::to_string(i + 1));
    if (name[characterMarkIndex] != characterMark) ++h.numericCount;
  }
  h.characterCount = h.variableCount - h.numericCount;
  scan.complete = true;
  scan.length = in.at;
  // A header out of range stays complete but not valid, with all its fields filled in for the
  // caller.
  scan.problem = rangeProblem(form, h);
  scan.valid = scan.problem.empty();
  return scan;
}

}  // namespace tramo
