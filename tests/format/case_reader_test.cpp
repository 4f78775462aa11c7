// Reading cases by host path, and writing whole files from values, held
// against files laid out by the independent test builder.
#include "format/case_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "format/file_writer.h"
#include "format/values.h"
#include "support/system_files.h"
#include "support/temp_dir.h"

namespace tramo::test {
namespace {

// Five cases shared by the tests, as the builder takes them. The character variable stands between
// the two numeric ones, so position in the file and numeric slot differ: WEIGHT is the third
// variable but the second number.
FileDescription described(std::uint32_t precision) {
  FileDescription file;
  file.precision = precision;
  file.comments = {"FIRST COMMENT", "$ LAST"};
  file.names = {"AGE", characterName("CITY"), "WEIGHT"};
  for (int i = 0; i < 5; ++i) {
    CaseDescription one;
    if (precision == 2) {
      // Case 2 has the missing AGE; the single-precision cases have none. The factor 1e300 is
      // beyond the range of a float, so a double passed through single precision on its way would
      // show up.
      one.numbers = {i == 2 ? missingValue() : number(i + 0.5), number(-i * 1e300)};
    } else {
      // Quarters and halves are exact in binary, so bit comparisons need no tolerance. In case 0
      // the product is -0.0f, which differs from zero in its sign bit.
      one.numbers = {singleNumber(static_cast<float>(i) + 0.25f), singleNumber(-1.5f * static_cast<float>(i))};
    }
    one.texts = {"TOWN " + std::to_string(i)};
    file.cases.push_back(one);
  }
  return file;
}

// GoogleTest builds a new fixture for each test, so each has its own dir; the loops within a test
// write the same file name again.
struct ReaderTest : ::testing::Test {
  TempDir dir;
};

TEST_F(ReaderTest, CountsWholeCasesAndTrailingBytes) {
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    for (std::uint32_t precision : {1u, 2u}) {
      SCOPED_TRACE(std::string(form == FileVariant::pc ? "pc " : "mac ") + std::to_string(precision));
      Bytes bytes = form == FileVariant::pc ? pcBytes(described(precision)) : macBytes(described(precision));
      struct Cut {
        std::size_t drop;  // bytes taken off the end
        std::int64_t cases;
      };
      // Two numbers and one 12-byte text: 2 * 8 + 12 = 28 bytes in double precision, 2 * 4 + 12 =
      // 20 in single. A PC record takes two bytes more, and a PC file ends in one trailer byte.
      const std::int64_t record = precision == 2 ? 28 : 20;
      const std::int64_t framed = form == FileVariant::pc ? record + 2 : record;
      const std::size_t trailer = form == FileVariant::pc ? 1 : 0;
      // Whole; without the PC trailer; inside the last case; a case short of
      // its last byte.
      for (Cut cut :
           {Cut{0, 5}, Cut{trailer, 5}, Cut{trailer + 5, 4}, Cut{trailer + static_cast<std::size_t>(framed), 4}}) {
        Bytes cutBytes(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut.drop));
        writeFile(dir / "FILE.VTB", cutBytes);
        SystemFileReader reader;
        ReaderProblem problem = openSystemFile(reader, (dir / "FILE.VTB").string());
        ASSERT_TRUE(problem.ok()) << problem.invalid << problem.hostError;
        EXPECT_EQ(reader.form, form);
        EXPECT_EQ(reader.caseCount, cut.cases) << "drop " << cut.drop;
        // What lies after the whole cases, the trailer aside.
        const std::int64_t wholeEnd = static_cast<std::int64_t>(bytes.size() - trailer) - (5 - cut.cases) * framed;
        // For a PC double file of S bytes, a drop of 6 leaves S - 6; less the trailer byte that is
        // S - 7, and the four whole cases end at S - 31, so 24 bytes trail. With only the trailer
        // dropped the difference is -1, which the maximum turns into 0. The casts come before the
        // subtraction to keep it signed.
        EXPECT_EQ(reader.trailingBytes,
                  std::max<std::int64_t>(0, static_cast<std::int64_t>(cutBytes.size() - trailer) - wholeEnd))
            << "drop " << cut.drop;
        // From case 3 on: cases 3 and 4 (from 0) as far as they are whole.
        ASSERT_EQ(seekToCase(reader, 3), 0);
        std::vector<std::uint64_t> ages;
        const bool reversed = reversedOnHost(form);
        // Asks for more cases than are left, so the loop has to end by itself at the last whole
        // case. AGE is the first number and lies at offset 0. The missing flag is not checked,
        // since the one missing value is in case 2, before the start.
        const CaseLoopResult read = readSomeCases(reader, 10, [&] {
          bool missing = false;
          ages.push_back(precision == 2 ? doubleBitsAt(reader.buffer, 0, reversed, markerWordInFileOrder(form), missing)
                                        : singleBitsAt(reader.buffer, 0, reversed));
        });
        EXPECT_EQ(read.ioResult, 0);
        // Holds 3.5 and 4.5 (3.25 and 4.25 in single precision) when five cases are whole, and
        // just the first when four are. Single values are compared as 32-bit patterns widened to
        // 64 bits.
        std::vector<std::uint64_t> expected;
        for (std::int64_t i = 3; i < cut.cases; ++i)
          expected.push_back(precision == 2 ? std::bit_cast<std::uint64_t>(i + 0.5)
                                            : std::bit_cast<std::uint32_t>(static_cast<float>(i) + 0.25f));
        EXPECT_EQ(ages, expected);
      }
    }
  }
}

TEST_F(ReaderTest, HostProblemsAndInvalidFiles) {
  struct Case {
    std::string path;
    int hostError;
  };
  // Has two uses: as an empty file at the end, and as a regular file in the middle of a path,
  // which gives ENOTDIR.
  writeFile(dir / "EMPTY.VTB", {});
  // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a reader
  // that waited would hang the test instead of failing it.
  const std::string fifo = (dir / "FIFO").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const Case& c : {Case{(dir / "MISSING").string(), ENOENT}, Case{dir.str(), EISDIR}, Case{fifo, EINVAL},
                        Case{(dir / "EMPTY.VTB/X").string(), ENOTDIR}}) {
    SystemFileReader reader;
    EXPECT_EQ(openSystemFile(reader, c.path).hostError, c.hostError) << c.path;
  }
  SystemFileReader reader;
  EXPECT_EQ(openSystemFile(reader, (dir / "EMPTY.VTB").string()).invalid, "ends inside the opening record");
}

// A file written from values is byte for byte the builder's layout.
TEST_F(ReaderTest, WrittenFilesMatchTheBuilder) {
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    for (std::uint32_t precision : {1u, 2u}) {
      FileDescription file = described(precision);
      TextEncoder encoder;
      ASSERT_EQ(openEncoder(encoder, "cp437"), "");
      SystemFileHeader header;
      header.precision = static_cast<std::int32_t>(precision);
      // Must equal the builder's default, which described() leaves in place, or the byte
      // comparison below fails.
      header.typeCode = 1;
      ASSERT_EQ(setComments(header, encoder, {"FIRST COMMENT", "$ LAST"}), "");
      ASSERT_EQ(setVariables(header, encoder, {"AGE", "CITY", "WEIGHT"}, {false, true, false}), "");
      Dos dos = makeDos(dir.str());
      const int written =
          writeSystemFile(dos, form, "OUT.VTB", header, static_cast<std::int64_t>(file.cases.size()),
                          [&](std::int64_t index, CaseBuffer& buffer) {
                            const CaseDescription& one = file.cases[static_cast<std::size_t>(index)];
                            for (std::size_t i = 0; i < one.numbers.size(); ++i) {
                              // Counts numeric variables only: AGE is slot 0 and WEIGHT slot 1,
                              // with CITY not counted.
                              const int slot = static_cast<int>(i);
                              // Tested first because a missing value is stored as the marker of
                              // the target form, not from the bits of the value.
                              if (one.numbers[i].missing)
                                storeMissing(buffer, slot, form);
                              else if (precision == 2)
                                storeDoubleBits(buffer, slot, form, one.numbers[i].bits);
                              else
                                storeSingleBits(buffer, slot, form, static_cast<std::uint32_t>(one.numbers[i].bits));
                            }
                            // Brought to the full 12 bytes first, as memcpy takes exactly that
                            // many and "TOWN 3" has 6. CITY is the only character variable, so its
                            // text goes to the start of the character values.
                            std::string text = padded(one.texts[0], 12);
                            std::memcpy(buffer.characterValues.data(), text.data(), 12);
                            return true;
                          });
      ASSERT_EQ(written, 0);
      EXPECT_EQ(readFile(dir / "OUT.VTB"), form == FileVariant::pc ? pcBytes(file) : macBytes(file));
    }
  }
}

TEST_F(ReaderTest, HeaderPiecesRefused) {
  TextEncoder encoder;
  ASSERT_EQ(openEncoder(encoder, "cp437"), "");
  SystemFileHeader header;
  // No comments still make one 72-byte record, which begins with $ to close the list. A list that
  // already ends in a $ comment gets no extra one: "A" and "$ END" are 2 * 72 = 144 bytes.
  EXPECT_EQ(setComments(header, encoder, {}), "");
  EXPECT_EQ(header.commentBytes, 72);
  EXPECT_EQ(header.commentRecords[0][0], '$');
  EXPECT_EQ(setComments(header, encoder, {"A", "$ END"}), "");
  EXPECT_EQ(header.commentBytes, 144);
  EXPECT_EQ(setComments(header, encoder, {"$ EARLY", "B"}), "comment 1 begins with $, which only the last comment may");
  EXPECT_EQ(setComments(header, encoder, {std::string(73, 'x')}), "comment 1 is 73 bytes long; at most 72 fit");
  // The closing $ record counts towards the limit of 20: 19 plain comments plus that record fill
  // 20 * 72 = 1440 bytes, while 20 plain ones would need a 21st.
  EXPECT_EQ(setComments(header, encoder, std::vector<std::string>(19, "c")), "");
  EXPECT_EQ(header.commentBytes, 1440);
  EXPECT_EQ(setComments(header, encoder, std::vector<std::string>(20, "c")),
            "20 comments do not fit: a file holds at most 20 comment records, the last beginning with $");
  std::vector<std::string> names;
  // V0 to V256 are one more than fit; taking off the last tests the limit itself. The vector<bool>
  // is all false, so every variable is numeric.
  for (int i = 0; i < 257; ++i) names.push_back("V" + std::to_string(i));
  EXPECT_EQ(setVariables(header, encoder, names, std::vector<bool>(257)),
            "257 variables do not fit: a file holds at most 256");
  names.pop_back();
  EXPECT_EQ(setVariables(header, encoder, names, std::vector<bool>(256)), "");
  // Numeric A and character A would read back as A and A_2.
  EXPECT_EQ(setVariables(header, encoder, {"A", "B", "A"}, {false, false, true}), "variable name 'A' is given twice");
  // Names that agree in their first eight letters and differ in the ninth are not taken for
  // duplicates here.
  EXPECT_EQ(setVariables(header, encoder, {"ABCDEFGHX", "ABCDEFGH"}, {false, true}), "");
  EXPECT_EQ(setVariables(header, encoder, {"A", "B", "B"}, {false, true, true}), "variable name 'B' is given twice");
}

}  // namespace
}  // namespace tramo::test
