// The damage table: files of both forms and precisions, damaged by each
// kind at several places; the salvage must recover exactly the cases the
// damage did not touch, byte for byte and in order, and report the others
// (by number where the damage kept the length).

#include <gtest/gtest.h>

#include <algorithm>

#include "salvage_fixture.h"

namespace tramo::test {
namespace {

enum class Kind { zeroSector, changed, lost, inserted, cut };

struct Damage {
  const char* label;
  Kind kind;
  // Where, in cases from the first case's start (a fraction places it inside a case).
  double at;
  std::int64_t bytes;
};

// For the Mac form a change is a text byte made a control byte (a changed
// number cannot be told from an intact one); for the PC form the change
// hits the length bytes at a block boundary.
const Damage damages[] = {
    {"zero sector inside the data", Kind::zeroSector, 12.3, 512},
    {"zero sector near the end", Kind::zeroSector, 52.0, 512},
    {"bytes changed inside a case", Kind::changed, 20.5, 3},
    {"bytes lost inside a case", Kind::lost, 7.4, 10},
    {"bytes lost across cases", Kind::lost, 30.9, 200},
    {"bytes lost in the first case", Kind::lost, 0.2, 5},
    {"bytes added inside a case", Kind::inserted, 15.5, 7},
    {"bytes added near the end", Kind::inserted, 57.3, 33},
    {"cut inside the last cases", Kind::cut, 58.6, 0},
};

struct Outcome {
  Bytes damaged;
  std::vector<bool> touched;  // by case
  bool lengthKept = true;
};

Outcome damage(const Made& made, FileVariant form, const Damage& d) {
  Outcome out{made.bytes, std::vector<bool>(made.records.size(), false), true};
  const std::int64_t L = made.caseLength, h = made.headerLength;
  std::int64_t start = h + static_cast<std::int64_t>(d.at * static_cast<double>(L));
  std::int64_t end = start + d.bytes;
  switch (d.kind) {
    case Kind::zeroSector:
      start = (start + 511) / 512 * 512;
      end = start + d.bytes;
      std::fill(out.damaged.begin() + start, out.damaged.begin() + end, 0);
      break;
    case Kind::changed: {
      if (form == FileVariant::pc) {
        // The two length bytes between the first and second block, and one data byte.
        const std::int64_t caseStart = h + static_cast<std::int64_t>(d.at) * L;
        start = caseStart + 128;
        end = start + 3;
      } else {
        const std::int64_t caseStart = h + static_cast<std::int64_t>(d.at) * L;
        start = caseStart + L - 20;
        end = start + 3;
      }
      for (std::int64_t i = start; i < end; ++i) out.damaged[static_cast<std::size_t>(i)] = 0x01;
      break;
    }
    case Kind::lost:
      out.damaged.erase(out.damaged.begin() + start, out.damaged.begin() + end);
      out.lengthKept = false;
      break;
    case Kind::inserted:
      out.damaged.insert(out.damaged.begin() + start, static_cast<std::size_t>(d.bytes), 0x55);
      end = start + 1;
      out.lengthKept = false;
      break;
    case Kind::cut:
      out.damaged.resize(static_cast<std::size_t>(start));
      end = static_cast<std::int64_t>(made.bytes.size());
      break;
  }
  for (std::size_t c = 0; c < made.records.size(); ++c) {
    const std::int64_t s = h + static_cast<std::int64_t>(c) * L, e = s + L;
    out.touched[c] = s < end && e > start;
  }
  return out;
}

TEST(SalvageDamage, RecoversExactlyTheUntouchedCases) {
  for (FileVariant form : {FileVariant::pc, FileVariant::mac})
    for (int precision : {1, 2}) {
      const Made made = make(form, damageFile(precision, 60));
      for (const Damage& d : damages) {
        SCOPED_TRACE(std::string(form == FileVariant::pc ? "PC" : "Mac") + " precision " + std::to_string(precision) +
                     ": " + d.label);
        const Outcome damaged = damage(made, form, d);
        const Salvage result = salvage(damaged.damaged.data(), static_cast<std::int64_t>(damaged.damaged.size()));
        ASSERT_EQ(result.refusal, "");
        EXPECT_EQ(result.form, form);
        std::vector<Bytes> expected;
        std::vector<std::int64_t> lostNumbers;
        for (std::size_t c = 0; c < made.records.size(); ++c) {
          if (damaged.touched[c])
            lostNumbers.push_back(static_cast<std::int64_t>(c) + 1);
          else
            expected.push_back(made.records[c]);
        }
        const std::vector<Bytes> recovered = recoveredRecords(result);
        // Every case recovered is an untouched one, in order. A shift in a
        // Mac file is located to within a case only: the untouched case on
        // each side of it may go too, never more.
        const bool macShift = form == FileVariant::mac && !damaged.lengthKept;
        std::size_t next = 0;
        for (const Bytes& record : recovered) {
          while (next < expected.size() && expected[next] != record) ++next;
          ASSERT_LT(next, expected.size()) << "a recovered case is not an untouched one in order";
          ++next;
        }
        if (macShift)
          EXPECT_GE(recovered.size() + 2 * result.regions.size(), expected.size());
        else
          EXPECT_EQ(recovered.size(), expected.size());
        ASSERT_FALSE(result.regions.empty());
        if (d.kind == Kind::cut) {
          // What followed the cut is not known: the tail is reported.
          EXPECT_EQ(result.regions.back().end, static_cast<std::int64_t>(damaged.damaged.size()));
          EXPECT_EQ(result.regions.back().resumedAt, -1);
        } else if (damaged.lengthKept) {
          // Exact numbers: the regions name exactly the cases touched.
          std::vector<std::int64_t> reported;
          for (const DamagedRegion& region : result.regions) {
            EXPECT_TRUE(region.exact);
            for (std::int64_t n = 0; n < region.casesLost; ++n) reported.push_back(region.firstCaseLost + n);
          }
          for (const ZeroSectors& zeros : result.zeroSectors)
            for (std::int64_t n = zeros.firstCase; zeros.dropped && n <= zeros.lastCase; ++n) reported.push_back(n);
          std::sort(reported.begin(), reported.end());
          reported.erase(std::unique(reported.begin(), reported.end()), reported.end());
          EXPECT_EQ(reported, lostNumbers);
          EXPECT_EQ(result.uncertainAfter, -1);
          for (const CaseRun& run : result.runs)
            for (std::int64_t i = 0; i < run.count; ++i)
              EXPECT_FALSE(damaged.touched[static_cast<std::size_t>(run.firstNumber + i - 1)]);
        } else {
          EXPECT_GE(result.uncertainAfter, 0);
          EXPECT_GE(result.casesLost, 1);
        }
      }
    }
}

TEST(SalvageDamage, AnIntactFileIsWholeAndCopiedAsItIs) {
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    const Made made = make(form, damageFile(2, 10));
    const Salvage result = salvage(made.bytes.data(), static_cast<std::int64_t>(made.bytes.size()));
    ASSERT_EQ(result.refusal, "");
    EXPECT_TRUE(result.regions.empty());
    EXPECT_EQ(result.casesRecovered, 10);
    Bytes out;
    ASSERT_TRUE(emitOutput(result, [&](const std::uint8_t* bytes, std::size_t count) {
      out.insert(out.end(), bytes, bytes + count);
      return true;
    }));
    EXPECT_EQ(out, made.bytes);
  }
}

TEST(SalvageDamage, TheOtherFormIsWhatAConversionWrites) {
  const FileDescription file = damageFile(2, 10);
  Made pc = make(FileVariant::pc, file);
  pc.bytes.erase(pc.bytes.begin() + pc.headerLength + 3 * pc.caseLength + 5,
                 pc.bytes.begin() + pc.headerLength + 3 * pc.caseLength + 9);
  const Salvage result =
      salvage(pc.bytes.data(), static_cast<std::int64_t>(pc.bytes.size()), {.target = FileVariant::mac});
  ASSERT_EQ(result.refusal, "");
  Bytes out;
  ASSERT_TRUE(emitOutput(result, [&](const std::uint8_t* bytes, std::size_t count) {
    out.insert(out.end(), bytes, bytes + count);
    return true;
  }));
  FileDescription expected = file;
  expected.cases.erase(expected.cases.begin() + 3);
  EXPECT_EQ(out, macBytes(expected));
}

// Zeros that fill whole sectors inside the numbers of a Mac file without
// text are valid numbers: kept and reported, or dropped when asked.
TEST(SalvageDamage, ZeroSectorsOfAMacFileAreReportedAndDroppedOnRequest) {
  FileDescription file;
  for (int i = 0; i < 16; ++i) file.names.push_back("N" + std::to_string(i));
  for (int c = 0; c < 40; ++c) {
    CaseDescription one;
    for (int i = 0; i < 16; ++i) one.numbers.push_back(number(c * 100 + i + 1));
    file.cases.push_back(one);
  }
  Made made = make(FileVariant::mac, file);
  std::fill(made.bytes.begin() + 1024, made.bytes.begin() + 2048, 0);
  const auto size = static_cast<std::int64_t>(made.bytes.size());
  const Salvage kept = salvage(made.bytes.data(), size);
  ASSERT_EQ(kept.zeroSectors.size(), 1u);
  EXPECT_EQ(kept.zeroSectors[0].start, 1024);
  EXPECT_EQ(kept.zeroSectors[0].end, 2048);
  EXPECT_EQ(kept.casesRecovered, 40);
  const Salvage dropped = salvage(made.bytes.data(), size, {.target = std::nullopt, .dropZeroSectors = true});
  const std::int64_t first = (1024 - made.headerLength) / made.caseLength + 1;
  const std::int64_t last = (2047 - made.headerLength) / made.caseLength + 1;
  EXPECT_EQ(dropped.zeroSectors[0].firstCase, first);
  EXPECT_EQ(dropped.zeroSectors[0].lastCase, last);
  EXPECT_EQ(dropped.casesRecovered, 40 - (last - first + 1));
}

// Without text to locate a shift, a Mac file that is not whole cases says
// that the shift may lie anywhere.
TEST(SalvageDamage, AShiftInAMacFileWithoutTextIsReportedAsUnlocated) {
  FileDescription file;
  file.names = {"A", "B"};
  for (int c = 0; c < 20; ++c) file.cases.push_back({{number(c), number(-c)}, {}});
  Made made = make(FileVariant::mac, file);
  made.bytes.erase(made.bytes.begin() + 200, made.bytes.begin() + 203);
  const Salvage result = salvage(made.bytes.data(), static_cast<std::int64_t>(made.bytes.size()));
  EXPECT_EQ(result.uncertainAfter, made.headerLength);
  const auto lines = reportLines(result);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("anywhere before the end") != std::string::npos; }));
}

}  // namespace
}  // namespace tramo::test
