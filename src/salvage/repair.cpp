/*
 * Tries to make a contradictory header agree with the rest of the file by changing one field and
 * scanning again. For each form, repairHeader scans the header as stored, draws candidate values
 * from it, and keeps those whose scan completes and whose data passes dataFits. A sole survivor is
 * copied into the Salvage; with none or several, only the refusal text is set. dataFits works from
 * its arguments alone and keeps no state.
 */
#include "salvage/repair.h"

#include <algorithm>

#include "format/pc_blocks.h"
#include "salvage/header_scan.h"

namespace tramo {

namespace {

// The cases looked at from each end of the data.
constexpr std::int64_t casesLookedAt = 16;

// A candidate that passed the checks: the scan supplies the header and length to adopt, the repair
// the words for the report.
struct Reading {
  FileVariant form;
  HeaderScan scan;
  HeaderRepair repair;
};

std::string readingWords(const Reading& reading) {
  return std::string(reading.form == FileVariant::pc ? "PC" : "Macintosh") + " form with " + reading.repair.field +
         " " + std::to_string(reading.repair.to);
}

// How many records after the description record look like names: 12
// printable bytes (in the PC form between the length bytes 12 and 12).
int nameLikeRecords(FileVariant form, const HeaderScan& stored, const std::uint8_t* data, std::int64_t size) {
  const bool pc = form == FileVariant::pc;
  // With two comment records the names start at 17 + 148 = 165 in the PC form, which is the
  // leading length byte, and at 24 + 144 = 168 in the Macintosh form.
  const std::int64_t first = pc ? 17 + 74 * (stored.header.commentBytes / commentRecordBytes)
                                : 24 + 72 * (stored.header.commentBytes / commentRecordBytes);
  const std::int64_t step = pc ? nameRecordBytes + 2 : nameRecordBytes;
  int count = 0;
  // The count stops at the first record that fails, so it is the length of an unbroken run; a
  // record cut off by the end of the data is not read.
  for (std::int64_t at = first; count < maxVariables && at + step <= size; at += step, ++count) {
    const std::uint8_t* name = data + at + (pc ? 1 : 0);
    if (pc && (data[at] != nameRecordBytes || data[at + step - 1] != nameRecordBytes)) break;
    if (std::any_of(name, name + nameRecordBytes, [](std::uint8_t b) { return b < 0x20 || b == 0x7F; })) break;
  }
  return count;
}

}  // namespace

bool dataFits(FileVariant form, const SystemFileHeader& header, std::int64_t headerLength, const std::uint8_t* data,
              std::int64_t size) {
  if (header.precision < 1 || header.precision > 2 || header.typeCode < 1 || header.typeCode > 9) return false;
  const RecordShape shape = recordShapeOf(header);
  const std::int64_t rest = size - headerLength;
  // Without this, a negative multiple of the case length would pass the Macintosh division test
  // and, with no cases to loop over, count as a fit.
  if (rest < 0) return false;
  if (form == FileVariant::mac) {
    if (shape.empty()) return rest == 0;
    if (rest % shape.dataLength != 0) return false;
    // Text values that read as text, where there are any.
    const std::int64_t cases = rest / shape.dataLength;
    // Only the first cases are read here. With no character bytes the inner loop does nothing, and
    // the division alone decides.
    for (std::int64_t i = 0; i < std::min(cases, casesLookedAt); ++i)
      for (int b = shape.numericBytes; b < shape.dataLength; ++b) {
        const std::uint8_t byte = data[headerLength + i * shape.dataLength + b];
        if (byte < 0x20 || byte == 0x7F) return false;
      }
    return true;
  }
  // The length is tested first, so that the last byte read belongs to the data and not to the
  // header.
  if (rest < 1 || data[size - 1] != fileTrailerByte) return false;
  if (shape.empty()) return rest == 1;
  if ((rest - 1) % shape.pcLength != 0) return false;
  // A blank record with only its length bytes filled in; frames compares just those places, so the
  // values of a case play no part.
  std::vector<std::uint8_t> model(static_cast<std::size_t>(shape.pcLength));
  putLengthBytes(model.data(), shape.dataLength);
  const std::int64_t cases = (rest - 1) / shape.pcLength;
  auto frames = [&](std::int64_t i) {
    const std::uint8_t* record = data + headerLength + i * shape.pcLength;
    for (int at = 0; at < shape.dataLength; at += blockDataBytes) {
      const int lead = framedOffsetOf(at) - 1, trail = lead + 1 + std::min(blockDataBytes, shape.dataLength - at);
      if (record[lead] != model[static_cast<std::size_t>(lead)] ||
          record[trail] != model[static_cast<std::size_t>(trail)])
        return false;
    }
    return true;
  };
  for (std::int64_t i = 0; i < cases; ++i) {
    // With 100 cases, i runs from 0 to 15, then jumps from 16 to 84 and goes on to 99. With 32
    // cases or fewer there is no jump and all are checked.
    if (i == casesLookedAt && cases > 2 * casesLookedAt) i = cases - casesLookedAt;
    if (!frames(i)) return false;
  }
  return true;
}

bool repairHeader(Salvage& result) {
  const std::uint8_t* data = result.data;
  const std::int64_t size = result.dataSize;
  std::vector<Reading> fitting;
  auto tryReading = [&](FileVariant form, const HeaderReading& how, HeaderRepair repair) {
    HeaderScan scan = scanHeader(form, data, size, how);
    if (!scan.complete || (form == FileVariant::pc && !scan.framingIntact)) return;
    if (!dataFits(form, scan.header, scan.length, data, size)) return;
    fitting.push_back({form, std::move(scan), std::move(repair)});
  };
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    // This scan only supplies starting values; the header as stored is not itself a candidate.
    const HeaderScan stored = scanHeader(form, data, size, {.anyOpening = true});
    // The comments' end: a "$" lost from the record that ended them.
    if (!stored.complete && stored.problem.starts_with("no comment record"))
      for (int k = 1; k <= maxCommentRecords; ++k)
        tryReading(form, {.commentRecords = k, .anyOpening = true},
                   {"comment records", 0, k, "no record began with \"$\"; the comments end there"});
    const SystemFileHeader& h = stored.header;
    // The count is in question only when more names are announced than
    // records that look like names follow; it is then one of those.
    const int nameLike = stored.header.commentBytes > 0 ? nameLikeRecords(form, stored, data, size) : 0;
    // Fewer names leave name-like records as the first case's bytes: only
    // text values can begin a case so.
    int numericBefore = 0;
    for (int n = 0; n <= nameLike && h.variableCount > nameLike; ++n) {
      // On entering round n, numericBefore is the numeric count of a scan with n names. If 10 are
      // announced and 5 look like names, 5 is tried regardless, and 0 to 4 only while that count
      // is zero.
      if (n == nameLike || numericBefore == 0)
        tryReading(
            form, {.variableCount = n, .anyOpening = true},
            {"variable count", h.variableCount, n, "the name records and the file's length fit only that count"});
      if (n < nameLike) {
        const HeaderScan withNext = scanHeader(form, data, size, {.variableCount = n + 1, .anyOpening = true});
        // A scan that does not complete counts as numeric, which rules out the next smaller count.
        numericBefore = withNext.complete ? withNext.header.numericCount : 1;
      }
    }
    // A stored precision that is neither 1 nor 2 gets both tried.
    for (int p = 1; p <= 2; ++p)
      if (p != h.precision)
        tryReading(form, {.precision = p, .anyOpening = true},
                   {"precision", h.precision, p, "the data divides into whole cases only with it"});
  }
  if (fitting.size() != 1) {
    if (fitting.empty()) {
      result.refusal = "no reading of the header fits the rest of the file";
    } else {
      result.refusal = "more than one reading of the header fits:";
      for (const Reading& reading : fitting) result.refusal += " " + readingWords(reading) + ";";
      // Drops the semicolon after the last reading listed.
      result.refusal.pop_back();
    }
    return false;
  }
  Reading& reading = fitting.front();
  result.form = reading.form;
  result.header = reading.scan.header;
  result.headerLength = reading.scan.length;
  // The shape follows from the header, so it is worked out after the repaired header is in place.
  result.shape = recordShapeOf(result.header);
  result.repairs.push_back(reading.repair);
  return true;
}

}  // namespace tramo
