// Runs of records translated in one step, and the case loop that takes them
// between two key checks: the bytes are those of a case-by-case translation,
// a key stops the loop after the case it came in, and the progress names
// the latest case.

#include <gtest/gtest.h>

#include <random>

#include "format/translate_file.h"
#include "format_fixture.h"
#include "support/scripted_console.h"

namespace tramo::test {
namespace {

struct Shape {
  int numeric;
  int character;
  int width;
};

// Records of random values, built here by hand in both forms; double values
// now and then carry either form's marker, which the target form gets as its
// own marker.
struct Records {
  Bytes pc;
  Bytes mac;
  Bytes pcTranslated;   // what a Mac source becomes
  Bytes macTranslated;  // what a PC source becomes
};

void appendValue(Bytes& bytes, std::uint64_t bits, int width, bool bigEndian) {
  for (int i = 0; i < width; ++i) {
    const int shift = 8 * (bigEndian ? width - 1 - i : i);
    bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
}

void append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

Records recordsOf(const Shape& shape, std::int64_t count, unsigned seed) {
  std::mt19937_64 random(seed);
  Records records;
  for (std::int64_t c = 0; c < count; ++c) {
    Bytes pcData, macData, pcTarget, macTarget;
    for (int i = 0; i < shape.numeric; ++i) {
      std::uint64_t bits = random();
      if (shape.width == 4) bits &= 0xFFFFFFFF;
      if (shape.width == 8 && bits % 5 == 0) bits = bits % 2 ? pcMissingBits : macMissingBits;
      const bool marker = shape.width == 8 && (bits == pcMissingBits || bits == macMissingBits);
      appendValue(pcData, bits, shape.width, false);
      appendValue(macData, bits, shape.width, true);
      appendValue(pcTarget, marker ? pcMissingBits : bits, shape.width, false);
      appendValue(macTarget, marker ? macMissingBits : bits, shape.width, true);
    }
    Bytes text;
    for (int i = 0; i < 12 * shape.character; ++i) text.push_back(static_cast<std::uint8_t>(random()));
    append(records.pc, pcRecord(concat({pcData, text})));
    append(records.mac, concat({macData, text}));
    append(records.pcTranslated, pcRecord(concat({pcTarget, text})));
    append(records.macTranslated, concat({macTarget, text}));
  }
  return records;
}

TEST(RecordRuns, TranslateAsEachRecordAloneWouldAndWriteNothingPastTheRun) {
  // The shuffled shapes first, then their neighbours, one-block records with
  // text, records of exactly one block and records of several.
  const Shape shapes[] = {{1, 0, 4},  {2, 0, 4}, {3, 0, 4},  {1, 0, 8},  {4, 0, 4}, {2, 0, 8},  {1, 1, 4},  {2, 3, 8},
                          {32, 0, 4}, {0, 1, 4}, {16, 1, 8}, {3, 10, 8}, {0, 0, 4}, {9, 25, 8}, {256, 0, 8}};
  const std::int64_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33};
  unsigned seed = 1;
  for (const Shape& s : shapes)
    for (std::int64_t count : counts) {
      const RecordShape shape = recordShape(s.numeric, s.character, s.width);
      const Records records = recordsOf(s, count, seed++);
      for (FileVariant source : {FileVariant::mac, FileVariant::pc}) {
        const Bytes& in = source == FileVariant::pc ? records.pc : records.mac;
        const Bytes& expected = source == FileVariant::pc ? records.macTranslated : records.pcTranslated;
        // Guard bytes on both sides of the run show a store that reaches past it.
        constexpr std::size_t guard = 32;
        Bytes out(expected.size() + 2 * guard, 0xA5);
        translateRecords(source, shape, in.data(), out.data() + guard, count);
        const std::string label = std::to_string(s.numeric) + " numeric, " + std::to_string(s.character) +
                                  " character, width " + std::to_string(s.width) + ", " + std::to_string(count) +
                                  (source == FileVariant::pc ? " PC records" : " Mac records");
        EXPECT_EQ(Bytes(out.begin() + guard, out.end() - guard), expected) << label;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + guard), Bytes(guard, 0xA5)) << label;
        EXPECT_EQ(Bytes(out.end() - guard, out.end()), Bytes(guard, 0xA5)) << label;
      }
    }
}

struct CaseLoopTest : FormatTest {
  // Translates the records of `source` form in SOURCE.DAT into DEST.DAT with
  // the hooks the transfer session uses, on a scripted console.
  struct Outcome {
    CaseLoopResult result;
    std::int64_t lastShownCase = 0;
    std::int64_t lastShownPosition = -1;
    std::int64_t casesLookedAt = 0;  // the sum of afterCases' counts
    bool runLongerThanAllowed = false;
  };
  Outcome run(FileVariant source, const RecordShape& shape, ScriptedConsole& screen) {
    Outcome outcome;
    DosFile from, to;
    openExisting(dos, from, "SOURCE.DAT");
    createFile(dos, to, "DEST.DAT");
    EXPECT_EQ(ioResult(dos), 0);
    const std::int64_t size = fileSize(dos, from);
    CaseBuffer buffer;
    Console& console = screen.console;
    long allowed = 0;
    outcome.result = translateCases(
        dos, source, from, to, shape, size, buffer,
        [&](std::int64_t caseNumber, std::int64_t position) {
          outcome.lastShownCase = caseNumber;
          outcome.lastShownPosition = position;
        },
        [&] { return allowed = quietKeyChecks(console); },
        [&](std::int64_t caseNumber, std::int64_t cases) {
          outcome.casesLookedAt += cases;
          outcome.runLongerThanAllowed = outcome.runLongerThanAllowed || cases > allowed + 1;
          EXPECT_EQ(caseNumber, outcome.casesLookedAt);
          passQuietKeyChecks(console, static_cast<long>(cases - 1));
          return keyWaiting(console) ? AfterCase::stopFile : AfterCase::keepGoing;
        });
    closeFile(dos, from);
    closeFile(dos, to);
    EXPECT_EQ(ioResult(dos), 0);
    return outcome;
  }
};

TEST_F(CaseLoopTest, AKeyStopsTheLoopAfterTheCaseItCameIn) {
  // One single value per case: 300000 cases fill more than one buffer in
  // either form. The stops fall at the first cases, inside a run, where a
  // buffer ends, and at the last case.
  const Shape narrow{1, 0, 4};
  const RecordShape shape = recordShape(1, 0, 4);
  const std::int64_t total = 300000;
  const Records records = recordsOf(narrow, total, 7);
  for (FileVariant source : {FileVariant::mac, FileVariant::pc}) {
    const Bytes& in = source == FileVariant::pc ? records.pc : records.mac;
    const Bytes& expected = source == FileVariant::pc ? records.macTranslated : records.pcTranslated;
    put("SOURCE.DAT", in);
    const std::int64_t inLength = shape.length(source);
    const std::int64_t outLength = targetRecordLength(source, shape);
    for (long k : {1L, 2L, 3L, 128L, 129L, 174762L, 174763L, 262144L, 262145L, 299999L, 300000L}) {
      const std::string label =
          (source == FileVariant::pc ? "PC source, key after case " : "Mac source, key after case ") +
          std::to_string(k);
      ScriptedConsole screen;
      screen.add(key('y', k));
      const Outcome outcome = run(source, shape, screen);
      EXPECT_EQ(outcome.result.casesWritten, k) << label;
      EXPECT_EQ(outcome.result.stop, AfterCase::stopFile) << label;
      EXPECT_EQ(outcome.casesLookedAt, k) << label;
      EXPECT_FALSE(outcome.runLongerThanAllowed) << label;
      // The progress drawn at the stop names case k, from where it began.
      EXPECT_EQ(outcome.lastShownCase, k) << label;
      EXPECT_EQ(outcome.lastShownPosition, (k - 1) * inLength) << label;
      EXPECT_EQ(screen.console.keys.size(), 1u) << label;
      const Bytes written = contents("DEST.DAT");
      ASSERT_EQ(written.size(), static_cast<std::size_t>(k * outLength)) << label;
      EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin())) << label;
    }
    // Without a key, every case.
    ScriptedConsole screen;
    const Outcome outcome = run(source, shape, screen);
    EXPECT_EQ(outcome.result.casesWritten, total);
    EXPECT_EQ(outcome.result.stop, AfterCase::keepGoing);
    EXPECT_EQ(outcome.lastShownCase, total);
    EXPECT_EQ(contents("DEST.DAT"), expected);
  }
}

TEST_F(CaseLoopTest, AHeaderWhoseCountsGiveNoDataBytesHasNoCases) {
  // A header no validity check has seen: variables, but no numeric or
  // character ones among them. Its records would be 0 bytes long.
  SystemFileHeader header;
  header.variableCount = 3;
  header.precision = 1;
  const RecordShape shape = recordShapeOf(header);
  EXPECT_TRUE(shape.empty());
  put("SOURCE.DAT", Bytes(4096, 0x11));
  for (FileVariant source : {FileVariant::mac, FileVariant::pc}) {
    ScriptedConsole screen;
    const Outcome outcome = run(source, shape, screen);
    EXPECT_EQ(outcome.result.casesWritten, 0);
    EXPECT_EQ(outcome.result.ioResult, 0);
    EXPECT_TRUE(contents("DEST.DAT").empty());
  }
  DosFile file;
  openExisting(dos, file, "SOURCE.DAT");
  CaseBuffer buffer;
  const CaseLoopResult read = readCases(
      dos, FileVariant::mac, file, shape, 4096, buffer, [](std::int64_t, std::int64_t) {},
      [](std::int64_t) { return CaseStep{}; });
  EXPECT_EQ(read.casesWritten, 0);
  closeFile(dos, file);
  (void)ioResult(dos);
}

}  // namespace
}  // namespace tramo::test
