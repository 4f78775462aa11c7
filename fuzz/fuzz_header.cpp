// Fuzz target for the header readers: any bytes, read as a file of either
// form. Beyond not crashing, a header that reads completely must be
// self-consistent, and writing it in either form and reading it back must
// give the same header.

#include <cstring>

#include "format/system_file.h"
#include "fuzz_files.h"

namespace tramo::fuzz {
namespace {

// A failed check does not return, because propertyFailed aborts, so the code after a check may
// rely on what it tested.
void check(bool holds, const char* what) {
  if (!holds) propertyFailed(what);
}

// The order matters: the comment-byte and variable-count checks come before the loops they bound,
// so a wild count stops the run before it can index past the record or name arrays.
void checkConsistent(const SystemFileHeader& header) {
  check(header.commentBytes % commentRecordBytes == 0 && header.commentBytes >= commentRecordBytes &&
            header.commentBytes <= commentAreaBytes,
        "comment bytes out of range");
  const int records = header.commentBytes / commentRecordBytes;
  // The comparison works both ways. With three records, the first two must not begin with the
  // terminator and the third must, so an early terminator fails just as a missing one does.
  for (int j = 0; j < records; ++j)
    check((header.commentRecords[static_cast<std::size_t>(j)][0] == commentTerminator) == (j == records - 1),
          "the $ record is not the last comment record");
  check(header.variableCount >= 0 && header.variableCount <= maxVariables, "variable count out of range");
  // Recounted from the mark in each name, so the reader's own count is tested against an
  // independent one.
  int numeric = 0;
  for (int i = 0; i < header.variableCount; ++i)
    if (header.variableNames[static_cast<std::size_t>(i)][characterMarkIndex] != characterMark) ++numeric;
  check(header.numericCount == numeric, "numeric count does not follow the names");
  check(header.numericCount + header.characterCount == header.variableCount, "counts do not add up");
}

// The same header, but for the opening code, which the writers choose anew,
// and the Mac form's fields, of which only the last byte is stored.
void checkSame(const SystemFileHeader& a, const SystemFileHeader& b, bool lastBytesOnly) {
  // Applied to the first header only, as the second has already been through the file: a field of
  // 300 compares as 44 after the Mac form, but as 300 after the PC form.
  const auto field = [&](std::int32_t value) { return lastBytesOnly ? value & 0xFF : value; };
  // 200 variables must give 20 and 201 must give 40, whatever code the first header held.
  check(b.openingCode == (a.variableCount <= 200 ? 20 : 40), "opening code not chosen by the variable count");
  check(field(a.openingValue2) == b.openingValue2 && field(a.openingValue3) == b.openingValue3,
        "opening values changed");
  check(a.commentBytes == b.commentBytes, "comment bytes changed");
  for (int j = 0; j < a.commentBytes / commentRecordBytes; ++j)
    check(a.commentRecords[static_cast<std::size_t>(j)] == b.commentRecords[static_cast<std::size_t>(j)],
          "comment record changed");
  // Compared whole even for the Mac form; masked to its last byte, a count of 256 would pass for
  // 0.
  check(a.variableCount == b.variableCount, "variable count changed");
  check(field(a.typeCode) == b.typeCode && field(a.precision) == b.precision, "type code or precision changed");
  for (int i = 0; i < a.variableCount; ++i)
    check(a.variableNames[static_cast<std::size_t>(i)] == b.variableNames[static_cast<std::size_t>(i)], "name changed");
  check(a.numericCount == b.numericCount && a.characterCount == b.characterCount, "counts changed");
}

std::int64_t sizeOf(Dos& dos, const char* name) {
  DosFile file;
  openExisting(dos, file, name);
  check(ioResult(dos) == 0, "written header does not open");
  const std::int64_t size = fileSize(dos, file);
  closeFile(dos, file);
  check(ioResult(dos) == 0, "written header cannot be measured");
  return size;
}

// Writes the header in both forms and reads each back.
void checkRewritten(Dos& dos, const SystemFileHeader& header) {
  SystemFileHeader again;
  check(writeMacHeader(dos, "MAC.SYS", header) == 0, "Mac header not written");
  // Reading back alone would not notice stray bytes after the header, so the file's size is
  // compared too. One comment record and two names take 12 + 72 + 12 + 24 = 120 bytes here, and 9
  // + 74 + 8 + 28 = 119 in the PC form.
  check(sizeOf(dos, "MAC.SYS") == macHeaderLength(header.commentBytes, header.variableCount), "Mac header length");
  check(readMacHeader(dos, "MAC.SYS", again), "written Mac header does not read back");
  checkSame(header, again, true);

  check(writePcHeader(dos, "PC.SYS", header) == 0, "PC header not written");
  check(sizeOf(dos, "PC.SYS") == pcHeaderLength(header.commentBytes, header.variableCount), "PC header length");
  // The PC reader refuses opening values above 10, which a Mac header may hold.
  const bool readable = header.openingValue2 <= 10 && header.openingValue3 <= 10;
  // Writing must succeed either way, but an opening value of 11 must make this read fail; the
  // header it leaves is then not compared.
  check(readPcHeader(dos, "PC.SYS", again) == readable, "written PC header read back wrongly");
  if (readable) checkSame(header, again, false);
}

}  // namespace
}  // namespace tramo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tramo;
  using namespace tramo::fuzz;
  Dos& dos = scratchDos();
  putScratchFile("INPUT.SYS", data, size);
  // The same bytes are tried in both forms and may be complete in either, both or neither. The
  // rewritten headers go to other file names, so the second pass still reads the original input.
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    SystemFileHeader header;
    const bool complete =
        form == FileVariant::pc ? readPcHeader(dos, "INPUT.SYS", header) : readMacHeader(dos, "INPUT.SYS", header);
    check(ioResult(dos) == 0, "an error left pending");
    const bool valid = isValidFile(dos, form, "INPUT.SYS");
    // Only this direction is required: a header may read completely and still not be valid, and it
    // is then rewritten and compared all the same.
    check(!valid || complete, "valid without a complete header");
    if (!complete) continue;
    checkConsistent(header);
    const std::int64_t length = form == FileVariant::pc ? pcHeaderLength(header.commentBytes, header.variableCount)
                                                        : macHeaderLength(header.commentBytes, header.variableCount);
    // A longer file is fine, since cases may follow the header.
    check(length <= static_cast<std::int64_t>(size), "complete header longer than the file");
    // A Mac header is exempt, which is why checkRewritten has to allow for opening values the PC
    // reader refuses.
    if (form == FileVariant::pc)
      check(header.openingCode >= 20 && header.openingCode <= 40 && header.openingValue2 <= 10 &&
                header.openingValue3 <= 10,
            "PC ranges not enforced");
    checkRewritten(dos, header);
  }
  return 0;
}
