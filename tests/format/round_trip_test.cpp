// Whole files translated to the other form and back, as a transfer does it.

#include <gtest/gtest.h>

#include <random>

#include "format/translate_file.h"
#include "format_fixture.h"

namespace tramo::test {
namespace {

using RoundTripTest = FormatTest;

// The library's whole-file translation; what it writes is compared with what
// the test's own builders make of the file's description.
void translateWhole(Dos& dos, FileVariant source, const std::string& from, const std::string& to) {
  // A failed ASSERT leaves this helper but not the test that called it, so the caller still
  // compares the destination's contents.
  const FileTranslation done = tramo::translateFile(dos, source, from, to);
  ASSERT_EQ(done.failedStep, TranslationStep::none) << "I/O result " << done.ioResult;
  ASSERT_FALSE(done.sourceEnded);
  ASSERT_EQ(ioResult(dos), 0);
}

struct Shape {
  int precision;
  int numeric;
  int character;
  int cases;
};

// A file of random values; a few double values carry a marker, either form's.
FileDescription generated(const Shape& shape, unsigned seed) {
  // The standard fixes this generator's sequence, so a seed gives the same file everywhere. A draw
  // added or removed shifts every value after it.
  std::mt19937_64 random(seed);
  FileDescription described;
  described.precision = static_cast<std::uint32_t>(shape.precision);
  // This is the code the header writer chooses for the number of variables, so a file that goes
  // there and back matches its own description.
  described.openingCode = shape.numeric + shape.character > 200 ? 40 : 20;
  described.openingValue2 = 5;
  described.openingValue3 = 10;
  described.typeCode = 3;
  described.comments = {"GENERATED", "$ seed " + std::to_string(seed)};
  // Character variables are spread among the numeric ones.
  int numericLeft = shape.numeric;
  int characterLeft = shape.character;
  for (int i = 0; numericLeft + characterLeft > 0; ++i) {
    // Once one kind is used up the other is taken without a draw. Each pass lowers exactly one of
    // the two counts, so the loop ends with the numbers the shape asks for.
    const bool character = characterLeft > 0 && (numericLeft == 0 || random() % 3 == 0);
    described.names.push_back(character ? characterName("T" + std::to_string(i)) : "N" + std::to_string(i));
    (character ? characterLeft : numericLeft) -= 1;
  }
  for (int c = 0; c < shape.cases; ++c) {
    CaseDescription oneCase;
    for (int i = 0; i < shape.numeric; ++i) {
      const std::uint64_t bits = random();
      // In double precision, multiples of 11 become missing values and other multiples of 13
      // become raw marker bits, the PC form's if odd and the Mac form's if even. Single precision
      // keeps the low 32 bits and has no marker.
      if (shape.precision == 2 && bits % 11 == 0)
        oneCase.numbers.push_back(missingValue());
      else if (shape.precision == 2 && bits % 13 == 0)
        oneCase.numbers.push_back(rawValue(bits % 2 ? pcMissingBits : macMissingBits));
      else
        oneCase.numbers.push_back(rawValue(shape.precision == 2 ? bits : bits & 0xFFFFFFFF));
    }
    for (int i = 0; i < shape.character; ++i) {
      std::string text(12, ' ');
      // Any byte can occur here, NUL and high bytes included, so the comparison also shows that
      // texts are passed on without decoding.
      for (char& byte : text) byte = static_cast<char>(random() & 0xFF);
      oneCase.texts.push_back(text);
    }
    described.cases.push_back(oneCase);
  }
  return described;
}

// What a translation makes of a file: a double value with either form's
// marker bits becomes a missing value; everything else is kept.
FileDescription translated(FileDescription described) {
  // Single precision has no marker, so nothing changes there. In double precision, a raw Mac
  // marker in a PC file is data at first, but in the Mac file it has the bits of a missing value
  // and returns as the PC marker. The argument is a copy, and the caller's description stays as
  // generated.
  if (described.precision != 2) return described;
  for (CaseDescription& oneCase : described.cases)
    for (Value& value : oneCase.numbers)
      if (!value.missing && (value.bits == pcMissingBits || value.bits == macMissingBits)) value = missingValue();
  return described;
}

TEST_F(RoundTripTest, FilesComeBackAsTheyWent) {
  // The shapes include files of one kind only, a record of exactly 16 doubles before its text, 256
  // variables, which need the other opening code, and a file with no cases.
  const Shape shapes[] = {
      {1, 5, 0, 9},   {1, 3, 4, 7},   {2, 6, 0, 12},   {2, 9, 5, 6}, {2, 16, 1, 3}, {1, 0, 11, 4},
      {2, 40, 30, 5}, {1, 256, 0, 2}, {2, 200, 56, 2}, {2, 4, 2, 0}, {1, 1, 0, 1},
  };
  unsigned seed = 1;
  for (const Shape& shape : shapes) {
    const FileDescription described = generated(shape, seed++);
    const FileDescription expected = translated(described);
    const std::string label = "precision " + std::to_string(shape.precision) + ", " + std::to_string(shape.numeric) +
                              " numeric, " + std::to_string(shape.character) + " character, " +
                              std::to_string(shape.cases) + " cases";

    put("PC.SYS", pcBytes(described));
    translateWhole(dos, FileVariant::pc, "PC.SYS", "MAC.SYS");
    EXPECT_EQ(contents("MAC.SYS"), macBytes(expected)) << "PC to Mac, " << label;
    translateWhole(dos, FileVariant::mac, "MAC.SYS", "BACK.SYS");
    // The way back is compared with the translated description, not the first one, since data that
    // turned into missing values does not turn back.
    EXPECT_EQ(contents("BACK.SYS"), pcBytes(expected)) << "and back, " << label;

    // The other direction starts from a newly built Mac file, which replaces the one the first
    // translation left under this name.
    put("MAC.SYS", macBytes(described));
    translateWhole(dos, FileVariant::mac, "MAC.SYS", "PC.SYS");
    EXPECT_EQ(contents("PC.SYS"), pcBytes(expected)) << "Mac to PC, " << label;
    translateWhole(dos, FileVariant::pc, "PC.SYS", "BACK.SYS");
    EXPECT_EQ(contents("BACK.SYS"), macBytes(expected)) << "and back, " << label;
  }
}

TEST_F(RoundTripTest, AFileWithoutVariablesHasOnlyItsHeader) {
  FileDescription described;
  // With no variables a case has no bytes, so the seven bytes after the header cannot be cases.
  // They must neither reach the destination nor count as a source that ended early.
  put("MAC.SYS", concat({macBytes(described), Bytes(7, 0x42)}));
  translateWhole(dos, FileVariant::mac, "MAC.SYS", "PC.SYS");
  EXPECT_EQ(contents("PC.SYS"), pcBytes(described));
}

}  // namespace
}  // namespace tramo::test
