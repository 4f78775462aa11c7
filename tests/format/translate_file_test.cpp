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

}  // namespace
}  // namespace tramo::test
