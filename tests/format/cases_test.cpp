// Cases: PC framing, value reversal, missing-value markers, and what happens
// when the source ends or a transfer fails.

#include <gtest/gtest.h>

#include <cerrno>

#include "format_fixture.h"

namespace tramo::test {
namespace {

// One buffer serves every translateOne call within a test and is not cleared between calls, so
// bytes of an earlier case are still in it when the next one is read.
struct CaseTest : FormatTest {
  CaseBuffer buffer;

  // Translates one case of `input` (records only, no header) from `source`
  // to the other form; returns what the destination received.
  Bytes translateOne(FileVariant source, const Bytes& input, int numeric, int character, int width,
                     CaseResult* result = nullptr, std::int64_t* endPosition = nullptr) {
    put("SOURCE.DAT", input);
    DosFile from, to;
    openExisting(dos, from, "SOURCE.DAT");
    EXPECT_EQ(ioResult(dos), 0);
    createFile(dos, to, "DEST.DAT");
    EXPECT_EQ(ioResult(dos), 0);
    // The outcome is kept in a local first, because the closes below may set an error code of
    // their own. The position has to be asked for while `from` is still open.
    const CaseResult outcome = translateCase(dos, source, from, to, recordShape(numeric, character, width), buffer);
    if (result) *result = outcome;
    if (endPosition) *endPosition = filePosition(dos, from);
    // The plan is disarmed before the closes, so that a fault the translation did not reach cannot
    // strike the clean-up or a later call.
    faults.plan = FaultPlan{};
    closeFile(dos, from);
    closeFile(dos, to);
    // The code is dropped on purpose: it takes up whatever a failed transfer or a close left
    // pending, so that it does not appear in the ioResult checks of the next call.
    ioResult(dos);
    return contents("DEST.DAT");
  }
};

// Distinct data bytes, so that a byte out of place shows.
Bytes patternBytes(int length) {
  Bytes data;
  // The step 7 is odd, so the values run through all 256 bytes before one repeats: 3, 10, 17 and
  // so on, with index 37 giving 6. In longer data byte 256 equals byte 0, but bytes 128 apart
  // still differ.
  for (int i = 0; i < length; ++i) data.push_back(static_cast<std::uint8_t>((i * 7 + 3) & 0xFF));
  return data;
}

// The data cut after every 128th byte, with the given length bytes in order:
// the leading one, two at each boundary, the trailing one.
Bytes framedWith(const Bytes& data, const Bytes& lengthBytes) {
  // `next` walks the length bytes while the data is copied. With 140 data bytes they land at
  // offsets 0, 129, 130 and 143, which makes 144 bytes in all. Too few length bytes make at()
  // throw, and too many are caught by the check at the end.
  Bytes out;
  std::size_t next = 0;
  out.push_back(lengthBytes.at(next++));
  for (std::size_t i = 0; i < data.size(); ++i) {
    // A boundary is written only when another data byte follows it. So 128 bytes get no inner
    // pair, and 256 bytes get one pair, not two.
    if (i > 0 && i % 128 == 0) {
      out.push_back(lengthBytes.at(next++));
      out.push_back(lengthBytes.at(next++));
    }
    out.push_back(data[i]);
  }
  out.push_back(lengthBytes.at(next++));
  EXPECT_EQ(next, lengthBytes.size()) << "length bytes left over";
  return out;
}

// Parentheses are needed here: braces would make a list of two bytes instead of `count` copies.
Bytes repeated(std::uint8_t byte, int count) { return Bytes(static_cast<std::size_t>(count), byte); }

// The length bytes in the table are written by hand, so they check four things separately: the
// computed record length, the test builder pcRecord, the writer and the reader. A shared mistake
// in builder and writer would still show.
TEST_F(CaseTest, PcRecordsAreCutInto128ByteBlocks) {
  struct Row {
    const char* label;
    int numeric;
    int character;
    int width;
    Bytes lengthBytes;
  };
  // A block that is followed by another carries 0x81, and the last one carries its own byte count.
  // 300 bytes are 128 + 128 + 44, hence two pairs of 0x81 and a pair of 0x2C. 256 doubles are 2048
  // bytes or 16 blocks, hence 15 pairs of 0x81 and then 0x80, a full last block.
  const std::vector<Row> rows = {
      {"20 bytes", 2, 1, 4, {0x14, 0x14}},
      {"128 bytes, one block", 32, 0, 4, {0x80, 0x80}},
      {"132 bytes of single values", 33, 0, 4, {0x81, 0x81, 0x04, 0x04}},
      {"140 bytes, boundary between numbers and text", 16, 1, 8, {0x81, 0x81, 0x0C, 0x0C}},
      {"144 bytes, boundary inside the 9th text", 3, 10, 8, {0x81, 0x81, 0x10, 0x10}},
      {"132 bytes, boundary inside the 5th text", 9, 5, 8, {0x81, 0x81, 0x04, 0x04}},
      {"256 bytes, ends with a full block", 32, 0, 8, {0x81, 0x81, 0x80, 0x80}},
      {"300 bytes of text only", 0, 25, 8, {0x81, 0x81, 0x81, 0x81, 0x2C, 0x2C}},
      {"no variables", 0, 0, 8, {0x00, 0x00}},
      {"256 double values", 256, 0, 8, concat({repeated(0x81, 30), {0x80, 0x80}})},
      {"256 character values", 0, 256, 4, concat({repeated(0x81, 46), {0x80, 0x80}})},
  };
  for (const Row& row : rows) {
    const int numericBytes = row.numeric * row.width;
    // A character value takes 12 bytes whatever the width, which applies to numbers only. Three
    // doubles and ten texts are 24 + 120 = 144 bytes.
    const Bytes data = patternBytes(numericBytes + 12 * row.character);
    const Bytes expected = framedWith(data, row.lengthBytes);
    ASSERT_EQ(static_cast<int>(expected.size()), pcRecordLength(static_cast<int>(data.size()))) << row.label;
    EXPECT_EQ(pcRecord(data), expected) << "the test builder frames differently: " << row.label;

    // The buffer keeps numbers and texts in separate arrays, while the record runs them together,
    // so the pattern is split at numericBytes here and joined again by the writer.
    CaseBuffer written;
    std::copy(data.begin(), data.begin() + numericBytes, written.numericValues.begin());
    std::copy(data.begin() + numericBytes, data.end(), written.characterValues.begin());
    DosFile file;
    createFile(dos, file, "RECORD.DAT");
    ASSERT_EQ(writePcCase(dos, file, recordShape(row.numeric, row.character, row.width), written), 0) << row.label;
    closeFile(dos, file);
    EXPECT_EQ(contents("RECORD.DAT"), expected) << row.label;

    // A second buffer takes the case back, so that bytes still standing in `written` cannot pass
    // for bytes read.
    CaseBuffer read;
    openExisting(dos, file, "RECORD.DAT");
    const CaseResult result = readPcCase(dos, file, recordShape(row.numeric, row.character, row.width), read);
    EXPECT_EQ(result.ioResult, 0);
    EXPECT_FALSE(result.sourceEnded);
    // Standing at the very end shows that the trailing length byte was consumed too; otherwise the
    // next record would start one byte early.
    EXPECT_EQ(filePosition(dos, file), static_cast<std::int64_t>(expected.size())) << row.label;
    closeFile(dos, file);
    EXPECT_EQ(Bytes(read.numericValues.begin(), read.numericValues.begin() + numericBytes),
              Bytes(data.begin(), data.begin() + numericBytes))
        << row.label;
    EXPECT_EQ(Bytes(read.characterValues.begin(), read.characterValues.begin() + 12 * row.character),
              Bytes(data.begin() + numericBytes, data.end()))
        << row.label;
  }
}

// Fills short text up to its 12 bytes, as in ABC followed by blanks(9).
Bytes blanks(int count) { return repeated(0x20, count); }

// Most rows run both ways. The two markers differ only in one byte, 0xE3 on the PC and 0xE1 on the
// Mac, so a value that merely resembles the other form's marker becomes a real marker and does not
// come back as it was. Those rows name a single direction.
TEST_F(CaseTest, WorkedRecordsTranslateByteForByte) {
  enum Direction { both, pcToMacOnly, macToPcOnly };
  struct Row {
    const char* label;
    int numeric;
    int character;
    int width;
    Bytes pc;  // framed
    Bytes mac;
    Direction direction = both;
  };
  // Twelve bytes that text handling might alter, among them zero, carriage return, line feed and
  // the DOS end-of-file byte 0x1A. They must pass unchanged and in order, since only numbers are
  // reversed.
  const Bytes oddText = {0x00, 0xFF, 0x0D, 0x0A, 0x1A, 0x80, 0x7F, 0x24, 0x20, 0x41, 0xC7, 0xE3};
  // The first byte of each PC record is its data length: 0x14 is two singles and a text, 8 + 12,
  // and 0x2C is four doubles and a text, 32 + 12. The marker is exchanged for doubles only, and
  // only when all eight bytes match.
  const std::vector<Row> rows = {
      {"single precision 1.0, -2.5 and ABC", 2, 1, 4,
       concat({{0x14, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0x41, 0x42, 0x43}, blanks(9), {0x14}}),
       concat({{0x3F, 0x80, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00, 0x41, 0x42, 0x43}, blanks(9)})},
      {"the missing value",
       1,
       0,
       8,
       {0x08, 0xE3, 0x20, 0x79, 0xCF, 0xF9, 0x12, 0x68, 0xC7, 0x08},
       {0xC7, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE1}},
      {"a Mac value of exactly -1.0E36 arrives as the PC marker",
       1,
       0,
       8,
       {0x08, 0xE3, 0x20, 0x79, 0xCF, 0xF9, 0x12, 0x68, 0xC7, 0x08},
       {0xC7, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE3},
       macToPcOnly},
      {"a PC value with the Mac marker's bits arrives as the Mac marker",
       1,
       0,
       8,
       {0x08, 0xE1, 0x20, 0x79, 0xCF, 0xF9, 0x12, 0x68, 0xC7, 0x08},
       {0xC7, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE1},
       pcToMacOnly},
      {"a value one byte off the marker is only reversed",
       1,
       0,
       8,
       {0x08, 0xE3, 0x20, 0x79, 0xCF, 0xF9, 0x12, 0x68, 0xC6, 0x08},
       {0xC6, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE3}},
      {"single precision is only reversed, marker bytes or not",
       2,
       0,
       4,
       {0x08, 0xE3, 0x20, 0x79, 0xCF, 0xF9, 0x12, 0x68, 0xC7, 0x08},
       {0xCF, 0x79, 0x20, 0xE3, 0xC7, 0x68, 0x12, 0xF9}},
      {"1.0, -0.0, markers among other values, and raw text bytes", 4, 1, 8,
       concat({{0x2C},
               {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F},
               {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
               {0xE3, 0x20, 0x79, 0xCF, 0xF9, 0x12, 0x68, 0xC7},
               {0x01, 0x00, 0xF8, 0xFF, 0x00, 0x00, 0xF0, 0x7F},
               oddText,
               {0x2C}}),
       concat({{0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
               {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
               {0xC7, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE1},
               {0x7F, 0xF0, 0x00, 0x00, 0xFF, 0xF8, 0x00, 0x01},
               oddText})},
  };
  for (const Row& row : rows) {
    if (row.direction != macToPcOnly) {
      CaseResult result;
      std::int64_t end = 0;
      EXPECT_EQ(translateOne(FileVariant::pc, row.pc, row.numeric, row.character, row.width, &result, &end), row.mac)
          << "PC to Mac: " << row.label;
      EXPECT_EQ(result.ioResult, 0);
      // The whole record must be consumed, length bytes included, so that a following case would
      // start at the right place.
      EXPECT_EQ(end, static_cast<std::int64_t>(row.pc.size()));
    }
    if (row.direction != pcToMacOnly) {
      std::int64_t end = 0;
      EXPECT_EQ(translateOne(FileVariant::mac, row.mac, row.numeric, row.character, row.width, nullptr, &end), row.pc)
          << "Mac to PC: " << row.label;
      EXPECT_EQ(end, static_cast<std::int64_t>(row.mac.size()));
    }
  }
}

TEST_F(CaseTest, LengthBytesInTheSourceAreNeverExamined) {
  // 16 double values and one text: the length bytes stand at 0, 129, 130, 143.
  Bytes pc = framedWith(patternBytes(140), {0x81, 0x81, 0x0C, 0x0C});
  // The result with correct length bytes is the yardstick; the same record is then translated
  // again with all four of them set to zero.
  const Bytes expected = translateOne(FileVariant::pc, pc, 16, 1, 8);
  for (std::size_t offset : {0u, 129u, 130u, 143u}) pc[offset] = 0x00;
  EXPECT_EQ(translateOne(FileVariant::pc, pc, 16, 1, 8), expected);
}

// Both calls share the fixture's buffer. The first leaves 16 numeric bytes in it, beginning with
// the double marker. The second must reverse each group of four by itself, turning E3 20 79 CF
// into CF 79 20 E3 with no marker exchange, and write 8 bytes, not 16.
TEST_F(CaseTest, AnEarlierDoubleCaseLeavesNoTraceInASingleOne) {
  const Bytes doubles = {0x10, 0xE3, 0x20, 0x79, 0xCF, 0xF9, 0x12, 0x68, 0xC7, 1, 2, 3, 4, 5, 6, 7, 8, 0x10};
  translateOne(FileVariant::pc, doubles, 2, 0, 8);
  const Bytes singles = {0x08, 0xE3, 0x20, 0x79, 0xCF, 0x0A, 0x0B, 0x0C, 0x0D, 0x08};
  EXPECT_EQ(translateOne(FileVariant::pc, singles, 2, 0, 4), (Bytes{0xCF, 0x79, 0x20, 0xE3, 0x0D, 0x0C, 0x0B, 0x0A}));
}

// Every possible cut is tried. A Mac case of 16 doubles and one text that is cut at 130 bytes has
// all its 128 numeric bytes, and still none of them may reach the destination.
TEST_F(CaseTest, ACaseCutShortIsNeverWritten) {
  struct Shape {
    int numeric;
    int character;
    int width;
  };
  // The data lengths are 20, 140, 144 and 300 bytes: no block boundary, one between numbers and
  // text, one inside a text, and two in a record of text alone.
  for (const Shape& shape : {Shape{2, 1, 4}, Shape{16, 1, 8}, Shape{3, 10, 8}, Shape{0, 25, 4}}) {
    const int dataLength = recordShape(shape.numeric, shape.character, shape.width).dataLength;
    const Bytes data = patternBytes(dataLength);
    const Bytes pc = pcRecord(data);
    for (FileVariant source : {FileVariant::pc, FileVariant::mac}) {
      const Bytes& whole = source == FileVariant::pc ? pc : data;
      // A PC record lacking only its last length byte still holds the whole case.
      const std::size_t shortest = source == FileVariant::pc ? whole.size() - 1 : whole.size();
      // The full translation is kept for comparison with the PC record that lacks only its last
      // byte.
      const Bytes complete = translateOne(source, whole, shape.numeric, shape.character, shape.width);
      for (std::size_t length = 0; length < shortest; ++length) {
        CaseResult result;
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_TRUE(translateOne(source, cut, shape.numeric, shape.character, shape.width, &result).empty())
            << "cut at " << length << " of " << whole.size();
        EXPECT_TRUE(result.sourceEnded) << "cut at " << length;
        // Running out of source is reported through sourceEnded alone; it is not an input/output
        // error.
        EXPECT_EQ(result.ioResult, 0);
      }
      if (source == FileVariant::pc) {
        CaseResult result;
        std::int64_t end = 0;
        const Bytes cut(whole.begin(), whole.end() - 1);
        EXPECT_EQ(translateOne(source, cut, shape.numeric, shape.character, shape.width, &result, &end), complete);
        EXPECT_FALSE(result.sourceEnded);
        EXPECT_EQ(result.ioResult, 0);
        // The position stands where the next record would begin, past the end.
        EXPECT_EQ(end, static_cast<std::int64_t>(whole.size()));
      }
    }
  }
}

TEST_F(CaseTest, FailedTransfersAreReportedAndNothingHalfReadIsWritten) {
  // Three doubles and two texts are 24 + 24 = 48 data bytes, so the PC record is 50 bytes long and
  // a write of 49 is short by one.
  const Bytes data = patternBytes(recordShape(3, 2, 8).dataLength);
  struct Row {
    const char* label;
    FileVariant source;
    DosOp op;
    // Counts calls of the same operation from the moment of arming. In the Mac form numbers and
    // text are separate transfers, so 0 hits the numbers and 1 the text.
    long later;
    bool shortTransfer;
    std::size_t moved;
    // Zero stands for a short transfer without a host error; the expected code is then
    // dosWriteError and not one derived from errno.
    int hostError;
    int expected;
  };
  const Row rows[] = {
      {"PC record read error", FileVariant::pc, DosOp::read, 0, false, 0, EIO, dosCodeFor(EIO, DosOp::read)},
      {"Mac numbers read error", FileVariant::mac, DosOp::read, 0, false, 0, EIO, dosCodeFor(EIO, DosOp::read)},
      {"Mac text read error", FileVariant::mac, DosOp::read, 1, false, 0, EIO, dosCodeFor(EIO, DosOp::read)},
      {"Mac numbers written short", FileVariant::pc, DosOp::write, 0, true, 5, 0, dosWriteError},
      {"Mac text written short", FileVariant::pc, DosOp::write, 1, true, 0, 0, dosWriteError},
      {"Mac write fails", FileVariant::pc, DosOp::write, 1, false, 0, ENOSPC, dosCodeFor(ENOSPC, DosOp::write)},
      {"PC record written short by one byte", FileVariant::mac, DosOp::write, 0, true, 49, 0, dosWriteError},
      {"PC write fails", FileVariant::mac, DosOp::write, 0, false, 0, EIO, dosCodeFor(EIO, DosOp::write)},
  };
  for (const Row& row : rows) {
    // The input is complete in every row, so a failure can come only from the armed fault and
    // sourceEnded must stay false.
    const Bytes input = row.source == FileVariant::pc ? pcRecord(data) : data;
    if (row.shortTransfer)
      shortenCall(row.op, row.later, row.moved, row.hostError);
    else
      failCall(row.op, row.later, row.hostError);
    CaseResult result;
    const Bytes written = translateOne(row.source, input, 3, 2, 8, &result);
    EXPECT_EQ(result.ioResult, row.expected) << row.label;
    EXPECT_FALSE(result.sourceEnded) << row.label;
    // Only read failures promise an empty destination. When a write fails, earlier bytes may
    // already be there, such as the numbers written before the text.
    if (row.op == DosOp::read) {
      EXPECT_TRUE(written.empty()) << row.label;
    }
  }
}

TEST_F(CaseTest, CasesWithoutVariablesAreHarmless) {
  // A Mac case of no bytes takes nothing and gives nothing.
  std::int64_t end = -1;
  // `end` starts at -1, so that a position of 0 must have come from the call.
  CaseResult result;
  EXPECT_TRUE(translateOne(FileVariant::mac, Bytes(10, 0x11), 0, 0, 8, &result, &end).empty());
  EXPECT_EQ(end, 0);
  EXPECT_EQ(result.ioResult, 0);
  EXPECT_FALSE(result.sourceEnded);
  // A PC case of no bytes is its two length bytes.
  EXPECT_TRUE(translateOne(FileVariant::pc, Bytes{0, 0, 0, 0}, 0, 0, 8, &result, &end).empty());
  // The source holds two empty records of two bytes each, and a position of 2 shows that just one
  // was taken.
  EXPECT_EQ(end, 2);
}

}  // namespace
}  // namespace tramo::test
