// The whole-file translation's own rules: where its cases begin, and what a
// destination keeps when the translation ends early.

#include "format/translate_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "format_fixture.h"

namespace tramo::test {
namespace {

struct TranslateFileTest : FormatTest {
  std::unique_ptr<TranslationWork> work = std::make_unique<TranslationWork>();

  // Five cases of two numbers and a text.
  FileDescription described() const {
    FileDescription file;
    file.names = {"A", "B", characterName("T")};
    for (int c = 0; c < 5; ++c) file.cases.push_back({{number(c), number(-c)}, {"TEXT" + std::to_string(c)}});
    return file;
  }
  void append(const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

// Another program wrote to the destination between its header and its
// cases: the cases are not appended after what it wrote.
TEST_F(TranslateFileTest, ADestinationThatGrewAfterItsHeaderIsLeftAlone) {
  put("MAC.SYS", macBytes(described()));
  TranslationHooks hooks;
  hooks.sourceReopened = [&] { append("PC.SYS", Bytes(300, 0)); };
  const FileTranslation done = translateWholeFile(dos, FileVariant::mac, "MAC.SYS", "PC.SYS", *work, hooks);
  EXPECT_EQ(done.failedStep, TranslationStep::openDestination);
  EXPECT_TRUE(done.destinationChanged);
  EXPECT_EQ(ioResult(dos), 0);
  EXPECT_EQ(contents("PC.SYS"), concat({pcHeaderBytes(described()), Bytes(300, 0)}));
}

// However the translation ends after its header, the destination holds the
// header and whole cases: a hook that ends the program (an exception), a
// stop of the file (the trailer still follows in the PC form) or of the
// session (no trailer).
TEST_F(TranslateFileTest, AnEarlyEndKeepsWholeCases) {
  struct Row {
    const char* label;
    AfterCase answer;  // after case 2; keepGoing: the hook throws
    bool trailer;
  };
  const Row rows[] = {
      {"the program ends", AfterCase::keepGoing, false},
      {"stop this file", AfterCase::stopFile, true},
      {"stop the session", AfterCase::stopSession, false},
  };
  FileDescription firstTwo = described();
  firstTwo.cases.resize(2);
  for (const Row& row : rows) {
    put("MAC.SYS", macBytes(described()));
    TranslationHooks hooks;
    hooks.quietCases = [] { return 0; };  // every case is looked at
    hooks.afterCases = [&](std::int64_t caseNumber, std::int64_t) {
      if (caseNumber < 2) return AfterCase::keepGoing;
      if (row.answer == AfterCase::keepGoing) throw 7;
      return row.answer;
    };
    bool thrown = false;
    try {
      const FileTranslation done = translateWholeFile(dos, FileVariant::mac, "MAC.SYS", "PC.SYS", *work, hooks);
      EXPECT_EQ(done.failedStep, TranslationStep::none) << row.label;
      EXPECT_EQ(done.casesWritten, 2) << row.label;
      EXPECT_EQ(done.stop, row.answer) << row.label;
    } catch (int) {
      thrown = true;
    }
    EXPECT_EQ(thrown, row.answer == AfterCase::keepGoing) << row.label;
    (void)ioResult(dos);
    Bytes expected = pcBytes(firstTwo);
    if (!row.trailer) expected.pop_back();
    EXPECT_EQ(contents("PC.SYS"), expected) << row.label;
  }
}

// A data value that is the other form's marker once reversed becomes a
// missing value there, and is counted, wherever it stands in a record (the
// PC form's block boundary falls after the 16th double), in every shape the
// translation kernel takes its own way for: one double without text (the
// byte shuffle), a record of one block, a record of two; the form's own
// markers are no data and are not counted. The same through the case
// buffer, where the host sees every call and the fast paths stand aside.
TEST_F(TranslateFileTest, DataValuesThatBecomeMissingAreCounted) {
  struct Shape {
    int numbers;
    bool text;
    std::vector<int> slots;  // where the values that become missing stand
  };
  for (const Shape& shape : {Shape{20, true, {0, 15, 16, 19}}, Shape{3, true, {0, 2}}, Shape{1, false, {0}}})
    for (const FileVariant source : {FileVariant::pc, FileVariant::mac}) {
      const Value becoming = rawValue(source == FileVariant::pc ? macMissingBits : pcMissingBits);
      FileDescription file;
      for (int i = 0; i < shape.numbers; ++i) file.names.push_back("N" + std::to_string(i));
      if (shape.text) file.names.push_back(characterName("T"));
      std::int64_t expected = 0;
      for (int c = 0; c < 40; ++c) {
        CaseDescription one{std::vector<Value>(static_cast<std::size_t>(shape.numbers), number(c)), {}};
        if (shape.text) one.texts = {"TEXT"};
        for (int slot : shape.slots)
          if ((slot + c) % 3 == 0) {
            one.numbers[static_cast<std::size_t>(slot)] = becoming;
            ++expected;
          } else if ((slot + c) % 3 == 1) {
            one.numbers[static_cast<std::size_t>(slot)] = missingValue();
          }
        file.cases.push_back(one);
      }
      for (const bool everyCall : {false, true}) {
        if (everyCall) useHost(dos, faults);
        put("SOURCE.SYS", source == FileVariant::pc ? pcBytes(file) : macBytes(file));
        removeFile(dos, "TARGET.SYS");
        const FileTranslation done = translateFile(dos, source, "SOURCE.SYS", "TARGET.SYS");
        ASSERT_EQ(done.failedStep, TranslationStep::none);
        EXPECT_EQ(done.casesWritten, 40);
        EXPECT_EQ(done.becameMissing, expected)
            << (source == FileVariant::pc ? "PC " : "Mac ") << shape.numbers << (everyCall ? " every call" : "");
      }
      useHost(dos, realHost());
    }
  for (const FileVariant source : {FileVariant::pc, FileVariant::mac}) {
    EXPECT_EQ(becameMissingNotice(source, 0), "");
    EXPECT_EQ(becameMissingNotice(source, 1), source == FileVariant::pc
                                                  ? "1 data value is the Macintosh form's missing-value marker "
                                                    "once translated, and reads as missing there"
                                                  : "1 data value is the PC form's missing-value marker once "
                                                    "translated, and reads as missing there");
  }
  // Single precision has no marker.
  FileDescription single;
  single.precision = 1;
  single.names = {"A", "B"};
  single.cases = {{{rawValue(0xC76812F9), rawValue(0xCF7920E1)}, {}}};
  put("SINGLE.SYS", macBytes(single));
  EXPECT_EQ(translateFile(dos, FileVariant::mac, "SINGLE.SYS", "SINGLE.PC").becameMissing, 0);
}

}  // namespace
}  // namespace tramo::test
