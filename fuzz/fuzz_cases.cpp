// Fuzz target for the case reader and writer. The first four bytes choose
// the shape of a case and the source form; the rest is a run of records in
// that form, read from a real file. Beyond not crashing: cases go out whole
// or not at all, a translation back gives the same values again, but for
// the exchange of missing-value markers, and the same records translated in
// one run give the same bytes as case by case.

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/system_file.h"
#include "fuzz_files.h"

namespace tramo::fuzz {
namespace {

void check(bool holds, const char* what) {
  if (!holds) propertyFailed(what);
}

struct Shape {
  FileVariant source;
  int numeric;
  int character;
  int width;
};

CaseBuffer buffer;

// Translates records from `from` to `to` (created anew) as a transfer does,
// while two source bytes remain; returns the number of cases written.
long translateAll(Dos& dos, FileVariant source, const char* from, const char* to, const Shape& shape) {
  DosFile in, out;
  openExisting(dos, in, from);
  check(ioResult(dos) == 0, "source does not open");
  createFile(dos, out, to);
  check(ioResult(dos) == 0, "destination not created");
  const std::int64_t size = fileSize(dos, in);
  const int dataLength = recordShape(shape.numeric, shape.character, shape.width).dataLength;
  long cases = 0;
  if (source == FileVariant::mac && dataLength == 0) {
    // Cases of no bytes: one call must take and give nothing.
    const CaseResult result =
        translateCase(dos, source, in, out, recordShape(shape.numeric, shape.character, shape.width), buffer);
    check(result.ioResult == 0 && !result.sourceEnded && filePosition(dos, in) == 0, "empty Mac case not harmless");
  } else {
    while (filePosition(dos, in) + 1 < size) {
      const std::int64_t before = filePosition(dos, in);
      const CaseResult result =
          translateCase(dos, source, in, out, recordShape(shape.numeric, shape.character, shape.width), buffer);
      check(result.ioResult == 0, "transfer failed on the scratch drive");
      if (result.sourceEnded) break;
      const int recordLength = source == FileVariant::pc ? pcRecordLength(dataLength) : dataLength;
      check(filePosition(dos, in) == before + recordLength, "source not left at the next record");
      ++cases;
    }
  }
  check(fileSize(dos, out) == cases * (source == FileVariant::pc ? dataLength : pcRecordLength(dataLength)),
        "destination holds a partial case");
  closeFile(dos, in);
  closeFile(dos, out);
  check(ioResult(dos) == 0, "close failed");
  return cases;
}

std::vector<std::uint8_t> fileBytes(Dos& dos, const char* name) {
  DosFile file;
  openExisting(dos, file, name);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fileSize(dos, file)));
  if (!bytes.empty()) {
    std::size_t actual = 0;
    readBytes(dos, file, bytes.data(), bytes.size(), &actual);
    check(ioResult(dos) == 0 && actual == bytes.size(), "cannot read back");
  }
  closeFile(dos, file);
  (void)ioResult(dos);  // a file only read loses nothing at a failed close
  return bytes;
}

// A Mac value of -1.0E36 comes back as the Mac marker.
void normaliseMacMarkers(std::vector<std::uint8_t>& mac, const Shape& shape, long cases) {
  if (shape.width != 8) return;
  static const std::uint8_t pcMarkerInMacOrder[8] = {0xC7, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE3};
  const int dataLength = recordShape(shape.numeric, shape.character, shape.width).dataLength;
  for (long c = 0; c < cases; ++c)
    for (int i = 0; i < shape.numeric; ++i) {
      std::uint8_t* value = mac.data() + c * dataLength + 8 * i;
      if (std::memcmp(value, pcMarkerInMacOrder, 8) == 0) value[7] = 0xE1;
    }
}

// The whole records of the input translated in one run give the bytes the
// case-by-case translation wrote.
void checkOneRun(Dos& dos, const Shape& shape, const std::uint8_t* records, std::size_t size, long cases) {
  const RecordShape run = recordShape(shape.numeric, shape.character, shape.width);
  if (run.empty()) return;
  const auto inLength = static_cast<std::size_t>(run.length(shape.source));
  const auto outLength =
      static_cast<std::size_t>(run.length(shape.source == FileVariant::pc ? FileVariant::mac : FileVariant::pc));
  // A last PC record without its last length byte counts as whole, but a run
  // takes only records that lie whole in memory.
  const long whole = std::min<long>(cases, static_cast<long>(size / inLength));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(whole) * outLength);
  translateRecords(shape.source, run, records, out.data(), whole);
  std::vector<std::uint8_t> written = fileBytes(dos, "FIRST.DAT");
  written.resize(out.size());
  check(out == written, "a run of records differs from the same records one by one");
}

}  // namespace
}  // namespace tramo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tramo;
  using namespace tramo::fuzz;
  if (size < 4) return 0;
  Shape shape;
  shape.source = (data[0] & 1) ? FileVariant::mac : FileVariant::pc;
  shape.width = (data[0] & 2) ? 8 : 4;
  shape.numeric = (data[1] | (data[2] << 8)) % (maxVariables + 1);
  shape.character = data[3] % (maxVariables + 1 - shape.numeric);
  Dos& dos = scratchDos();
  putScratchFile("SOURCE.DAT", data + 4, size - 4);
  const long cases = translateAll(dos, shape.source, "SOURCE.DAT", "FIRST.DAT", shape);
  checkOneRun(dos, shape, data + 4, size - 4, cases);
  const int dataLength = recordShape(shape.numeric, shape.character, shape.width).dataLength;

  if (shape.source == FileVariant::mac) {
    if (dataLength == 0) return 0;
    check(cases == static_cast<long>((size - 4) / static_cast<std::size_t>(dataLength)), "a whole case was lost");
    // Mac -> PC -> Mac gives the source's whole cases back.
    check(translateAll(dos, FileVariant::pc, "FIRST.DAT", "BACK.DAT", shape) == cases, "cases lost on the way back");
    std::vector<std::uint8_t> expected(data + 4, data + 4 + cases * dataLength);
    normaliseMacMarkers(expected, shape, cases);
    check(fileBytes(dos, "BACK.DAT") == expected, "Mac cases did not come back");
  } else {
    // PC -> Mac -> PC -> Mac: the second Mac file equals the first.
    check(translateAll(dos, FileVariant::mac, "FIRST.DAT", "PC.DAT", shape) == cases || dataLength == 0,
          "cases lost on the way back");
    if (dataLength == 0) return 0;
    check(translateAll(dos, FileVariant::pc, "PC.DAT", "AGAIN.DAT", shape) == cases, "cases lost again");
    check(fileBytes(dos, "AGAIN.DAT") == fileBytes(dos, "FIRST.DAT"), "Mac cases changed on a round trip");
  }
  return 0;
}
