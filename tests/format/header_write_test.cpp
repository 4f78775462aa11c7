// Writing headers in either form, and header lengths.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "format_fixture.h"

namespace tramo::test {
namespace {

using namespace std::string_literals;
using HeaderWriteTest = FormatTest;

// Every third name, counting from index 0, belongs to a character variable: a count of 4 gives C0,
// N1, N2, C3. A count of 1 therefore gives a lone character variable, and 0 gives an empty list.
std::vector<std::string> manyNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i)
    names.push_back(i % 3 == 0 ? characterName("C" + std::to_string(i)) : "N" + std::to_string(i));
  return names;
}

// The last record begins with $ and the ones before it are plain notes. The s suffix keeps the NUL
// at the end of the literal, so the record also carries 0x7F, 0x80 and 0x00 through unchanged. The
// count must be at least 1, because count - 1 is cast to an unsigned size.
std::vector<std::string> comments(int count) {
  std::vector<std::string> records(static_cast<std::size_t>(count - 1), "NOTE");
  records.push_back("$ LAST \x7F\x80\x00"s);
  return records;
}

// The expected lengths follow from the framing. The PC form takes 17 bytes, 74 for a comment
// record and 14 for a variable: 3 records and 5 variables give 17 + 222 + 70 = 309. The Mac form
// has no framing bytes and takes 24, 72 and 12: 24 + 216 + 60 = 300.
TEST(HeaderLength, IsTheOffsetOfTheFirstCase) {
  struct Row {
    int commentRecords;
    int variables;
    int pcLength;
    int macLength;
  };
  // The last row is no header a check lets through: its offsets do not fit
  // in 16 bits and must come out whole.
  for (const Row& row : {Row{3, 5, 309, 300}, Row{1, 1, 105, 108}, Row{20, 256, 5081, 4536}, Row{1, 0, 91, 96},
                         Row{20, 3000, 43497, 37464}}) {
    // The length functions take the comment size in bytes, not a number of records; a record is 72
    // bytes.
    const int commentBytes = 72 * row.commentRecords;
    EXPECT_EQ(pcHeaderLength(commentBytes, row.variables), row.pcLength) << row.commentRecords << "/" << row.variables;
    EXPECT_EQ(macHeaderLength(commentBytes, row.variables), row.macLength)
        << row.commentRecords << "/" << row.variables;
    // The builder's headers agree, byte count for byte count.
    FileDescription described;
    described.comments = comments(row.commentRecords);
    described.names = manyNames(row.variables);
    EXPECT_EQ(pcHeaderBytes(described).size(), static_cast<std::size_t>(row.pcLength));
    EXPECT_EQ(macHeaderBytes(described).size(), static_cast<std::size_t>(row.macLength));
  }
}

// A header is read in one form and written in the other: the result is the
// other form's header of the same file, with the opening code chosen anew.
TEST_F(HeaderWriteTest, TheOtherFormCarriesTheSameHeader) {
  // The source's opening code is not carried over. The written one depends on the number of
  // variables: 20 up to 200 of them and 40 from 201 on, whatever the source held, as the rows with
  // 40 and 33 show.
  struct Row {
    const char* label;
    int commentRecords;
    int variables;
    std::uint32_t sourceOpeningCode;
    std::uint32_t openingValue2;
    std::uint32_t writtenOpeningCode;
  };
  const Row rows[] = {
      {"one variable", 1, 1, 20, 0, 20},    {"200 variables", 3, 200, 40, 10, 20},
      {"201 variables", 3, 201, 20, 4, 40}, {"256 variables, 20 comment records", 20, 256, 20, 1, 40},
      {"no variables", 2, 0, 33, 0, 20},
  };
  for (const Row& row : rows) {
    FileDescription described;
    described.openingCode = row.sourceOpeningCode;
    described.openingValue2 = row.openingValue2;
    described.openingValue3 = 9;
    described.typeCode = 7;
    described.precision = 1;
    described.comments = comments(row.commentRecords);
    described.names = manyNames(row.variables);
    // The opening code is the one field in which the expected header differs from the source.
    // Opening values 2 and 3, type code, precision, comments and names must all come through.
    FileDescription written = described;
    written.openingCode = row.writtenOpeningCode;

    put("SOURCE.SYS", pcBytes(described));
    SystemFileHeader header;
    ASSERT_TRUE(readPcHeader(dos, "SOURCE.SYS", header)) << row.label;
    ASSERT_EQ(writeMacHeader(dos, "MAC.SYS", header), 0) << row.label;
    EXPECT_EQ(contents("MAC.SYS"), macHeaderBytes(written)) << row.label;

    // The second direction puts the same description in the Mac form under the same source name,
    // and expects the same rewritten opening code.
    put("SOURCE.SYS", macBytes(described));
    ASSERT_TRUE(readMacHeader(dos, "SOURCE.SYS", header)) << row.label;
    ASSERT_EQ(writePcHeader(dos, "PC.SYS", header), 0) << row.label;
    EXPECT_EQ(contents("PC.SYS"), pcHeaderBytes(written)) << row.label;
  }
}

// A count of 256 does not fit in one byte, so it shows the byte order of both forms: 00 01 in the
// PC form's two-byte field and 00 00 01 00 in the Mac form's four-byte field.
TEST_F(HeaderWriteTest, Encodes256VariablesInEachForm) {
  SystemFileHeader header;
  header.commentBytes = 72;
  header.commentRecords[0][0] = '$';
  header.variableCount = 256;
  header.typeCode = 1;
  header.precision = 2;
  ASSERT_EQ(writePcHeader(dos, "PC.SYS", header), 0);
  ASSERT_EQ(writeMacHeader(dos, "MAC.SYS", header), 0);
  const Bytes pc = contents("PC.SYS");
  const Bytes mac = contents("MAC.SYS");
  // The lengths 5081 and 4536 belong to 256 variables with 20 comment records. This header has one
  // record, so 19 are taken off: at 74 bytes with framing in the PC form, at 72 in the Mac form.
  ASSERT_EQ(pc.size(), 5081u - 19 * 74);
  ASSERT_EQ(mac.size(), 4536u - 19 * 72);
  // Lead byte and opening record: 4B | 06 | 28 00 | 00 00 | 00 00 | 06.
  EXPECT_EQ(Bytes(pc.begin(), pc.begin() + 9), (Bytes{0x4B, 6, 40, 0, 0, 0, 0, 0, 6}));
  // The second record starts at 9 + 74 = 83, after the lead byte with the opening record and the
  // one comment record. Between its two length bytes of 6 stand the count, type code and
  // precision, two bytes each, low byte first.
  EXPECT_EQ(Bytes(pc.begin() + 83, pc.begin() + 91), (Bytes{6, 0x00, 0x01, 1, 0, 2, 0, 6}));
  EXPECT_EQ(Bytes(mac.begin(), mac.begin() + 4), (Bytes{0, 0, 0, 40}));
  // The Mac form has no lead or length bytes, so the same three values start at 12 + 72 = 84, four
  // bytes each, high byte first.
  EXPECT_EQ(Bytes(mac.begin() + 84, mac.begin() + 96), (Bytes{0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2}));
}

// The zeroed bytes are the lead byte and the two length bytes around the opening record. The
// written header has them right again, so they are made by the writer and not copied from the
// source.
TEST_F(HeaderWriteTest, StartsAfreshOverAnOddSourceAndAnExistingFile) {
  FileDescription described;
  described.names = {"A", "B"};
  Bytes source = pcBytes(described);
  for (std::size_t offset : {0u, 1u, 8u}) source[offset] = 0x00;  // the reader never looks at these
  put("SOURCE.SYS", source);
  // The old file is longer than the new header, so any byte left over from it would show in the
  // comparison.
  put("OLD.SYS", Bytes(10000, 0x55));
  SystemFileHeader header;
  ASSERT_TRUE(readPcHeader(dos, "SOURCE.SYS", header));
  ASSERT_EQ(writePcHeader(dos, "OLD.SYS", header), 0);
  EXPECT_EQ(contents("OLD.SYS"), pcHeaderBytes(described));
}

TEST_F(HeaderWriteTest, ReportsTheFailingStep) {
  SystemFileHeader header;
  // Two records of 72 bytes, so the $ stands at the start of the second, which is the last.
  header.commentBytes = 144;
  header.commentRecords[1][0] = '$';
  header.variableCount = 3;
  header.precision = 2;
  header.typeCode = 1;
  struct Row {
    const char* label;
    DosOp op;
    long later;
    bool shortTransfer;
    std::size_t moved;  // by a short transfer
    int hostError;
    int expected;
  };
  const Row rows[] = {
      {"create refused", DosOp::create, 0, false, 0, EACCES, dosAccessDenied},
      // The header goes out in one transfer; it reaches the host when it
      // is handed over before the close.
      {"the write fails", DosOp::write, 0, false, 0, EIO, dosCodeFor(EIO, DosOp::write)},
      {"the write moves nothing, no error", DosOp::write, 0, true, 0, 0, dosWriteError},
      {"the write moves one byte, no error", DosOp::write, 0, true, 1, 0, dosWriteError},
      {"the disk is full when it is handed over", DosOp::write, 1, false, 0, ENOSPC, dosCodeFor(ENOSPC, DosOp::write)},
      {"close fails", DosOp::close, 0, false, 0, EIO, dosCodeFor(EIO, DosOp::close)},
  };
  for (const Row& row : rows) {
    for (bool pcForm : {true, false}) {
      // A shortened transfer with host error 0 reports success while moving too few bytes. The
      // writer has to compare the count moved with the count asked for to arrive at dosWriteError.
      if (row.shortTransfer)
        shortenCall(row.op, row.later, row.moved, row.hostError);
      else
        failCall(row.op, row.later, row.hostError);
      const int result = pcForm ? writePcHeader(dos, "OUT.SYS", header) : writeMacHeader(dos, "OUT.SYS", header);
      EXPECT_EQ(result, row.expected) << row.label << (pcForm ? " (PC)" : " (Mac)");
      // Some expected codes come from dosCodeFor. If that gave 0, the comparison above would still
      // pass, so a failure is also required to be nonzero.
      EXPECT_NE(result, 0) << row.label;
      EXPECT_EQ(ioResult(dos), 0) << "an error left pending: " << row.label;
      // No part of a header is left behind.
      EXPECT_FALSE(std::filesystem::exists(dir / "OUT.SYS")) << row.label;
    }
  }
  // Here the directory itself does not exist, so the create fails with no fault set up for it.
  EXPECT_EQ(writePcHeader(dos, "NOSUCH\\OUT.SYS", header), dosPathNotFound);
}

}  // namespace
}  // namespace tramo::test
