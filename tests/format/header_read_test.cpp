// Reading and judging headers of both forms.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "format_fixture.h"

namespace tramo::test {
namespace {

using HeaderReadTest = FormatTest;

const char* formName(FileVariant form) { return form == FileVariant::pc ? "PC" : "Mac"; }

Bytes bytesIn(FileVariant form, const SystemFileSpec& described) {
  return form == FileVariant::pc ? pcBytes(described) : macBytes(described);
}

// Sends the call to the reader of the given form, so that a test can loop over both forms with one
// body.
bool readHeaderIn(Dos& dos, FileVariant form, const std::string& name, SystemFileHeader& header) {
  return form == FileVariant::pc ? readPcHeader(dos, name, header) : readMacHeader(dos, name, header);
}

// Ten variables, three of them character variables, one case.
SystemFileSpec sampleSpec() {
  // The "$" that opens the third comment ends the comments. A "$" after eight characters marks a
  // character variable, as in "CITY    $", so these names give seven numeric and three character
  // variables, and the case below has to supply values in those numbers.
  SystemFileSpec described;
  described.comments = {"SURVEY OF 1996", "SECOND WAVE", "$ END"};
  described.names = {"AGE", "INCOME", "CITY    $", "WEIGHT", "ABCD$", "ZIP     $", "X1", "X2", "X3", "NOTE    $"};
  CaseSpec oneCase;
  for (int i = 0; i < 7; ++i) oneCase.numbers.push_back(number(i * 1.5));
  oneCase.texts = {"BOSTON", "02134", "NONE"};
  described.cases = {oneCase};
  return described;
}

// The names hold no "$", so every variable is numeric.
std::vector<std::string> manyNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("V" + std::to_string(i));
  return names;
}

// Relies on Linux's /proc. The iterator's own descriptor is counted as well, but it is in each
// count alike, so two counts can be compared.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// One change to the sample file with the verdict expected from each form. `change` edits the
// description before it is turned into bytes, and `damage` edits the finished bytes, for faults
// that a description cannot express. Without `damage` the bytes stay as built.
struct ValidityRow {
  const char* label;
  std::function<void(SystemFileSpec&)> change;
  bool validAsPc;
  bool validAsMac;
  std::function<void(Bytes&, FileVariant)> damage = nullptr;
};

// Each row is built and judged in both forms, because their ranges differ: an opening code of 10
// to 19 is accepted only as Mac, and opening values above 10 are refused only as PC.
TEST_F(HeaderReadTest, ValidityFollowsTheRangesOfEachForm) {
  const auto noChange = [](SystemFileSpec&) {};
  const std::vector<ValidityRow> rows = {
      {"sample file", noChange, true, true},
      {"opening code 10", [](SystemFileSpec& s) { s.openingCode = 10; }, false, true},
      {"opening code 19", [](SystemFileSpec& s) { s.openingCode = 19; }, false, true},
      {"opening code 20", [](SystemFileSpec& s) { s.openingCode = 20; }, true, true},
      {"opening code 40", [](SystemFileSpec& s) { s.openingCode = 40; }, true, true},
      {"opening code 9", [](SystemFileSpec& s) { s.openingCode = 9; }, false, false},
      {"opening code 41", [](SystemFileSpec& s) { s.openingCode = 41; }, false, false},
      {"opening value 2 of 10", [](SystemFileSpec& s) { s.openingValue2 = 10; }, true, true},
      {"opening value 2 of 11", [](SystemFileSpec& s) { s.openingValue2 = 11; }, false, true},
      {"opening value 3 of 11", [](SystemFileSpec& s) { s.openingValue3 = 11; }, false, true},
      {"opening value 2 of 200", [](SystemFileSpec& s) { s.openingValue2 = 200; }, false, true},
      {"precision 0", [](SystemFileSpec& s) { s.precision = 0; }, false, false},
      {"precision 1", [](SystemFileSpec& s) { s.precision = 1; }, true, true},
      {"precision 3", [](SystemFileSpec& s) { s.precision = 3; }, false, false},
      {"type code 0", [](SystemFileSpec& s) { s.typeCode = 0; }, false, false},
      {"type code 9", [](SystemFileSpec& s) { s.typeCode = 9; }, true, true},
      {"type code 10", [](SystemFileSpec& s) { s.typeCode = 10; }, false, false},
      // The Mac form takes the last byte of these fields, the PC form 16 bits.
      {"precision field 00 00 01 02", [](SystemFileSpec& s) { s.precision = 0x0102; }, false, true},
      {"type code field FF FF FF 05", [](SystemFileSpec& s) { s.typeCode = 0xFFFFFF05; }, false, true},
      {"opening code field 00 00 01 14", [](SystemFileSpec& s) { s.openingCode = 0x0114; }, false, true},
      // ... but the whole field of the variable count.
      {"variable count field 00 01 00 01",
       [](SystemFileSpec& s) {
         // The sample's case fits its ten names only, so it has to go whenever the list of names
         // is replaced.
         s.cases.clear();
         s.names = manyNames(1);
         // The PC form sees the low 16 bits, which say 1 and agree with the single name. The Mac
         // form sees 65537, far above the limit of 256.
         s.variableCountField = 0x00010001;
       },
       true, false},
      {"256 variables",
       [](SystemFileSpec& s) {
         // The largest count that both forms accept; the next row goes one beyond it.
         s.cases.clear();
         s.names = manyNames(256);
       },
       true, true},
      {"257 variables",
       [](SystemFileSpec& s) {
         s.cases.clear();
         s.names = manyNames(257);
       },
       false, false},
      {"257 variables announced, no names",
       [](SystemFileSpec& s) {
         s.cases.clear();
         s.names.clear();
         // The count is set apart from the names, so the file announces 257 variables and holds
         // none.
         s.variableCountField = 257;
       },
       false, false},
      {"no variables",
       [](SystemFileSpec& s) {
         // A header without variables is complete once its count has been read, so zero is valid
         // in both forms.
         s.cases.clear();
         s.names.clear();
       },
       true, true},
      {"20th comment record the first with $",
       [](SystemFileSpec& s) {
         // At most 20 comment records are read, and the closing one may be the 20th. The "$" must
         // be the first byte: "NOTE $" in the next row does not close the comments.
         s.comments = std::vector<std::string>(19, "NOTE");
         s.comments.push_back("$");
       },
       true, true},
      {"20 comment records without $", [](SystemFileSpec& s) { s.comments = std::vector<std::string>(20, "NOTE $"); },
       false, false},
      {"21st comment record with $",
       [](SystemFileSpec& s) {
         // The closing record comes one too late here, after the 20 that are allowed.
         s.comments = std::vector<std::string>(20, "NOTE");
         s.comments.push_back("$");
       },
       false, false},
      {"ends inside its name records", [](SystemFileSpec& s) { s.cases.clear(); }, false, false,
       [](Bytes& b, FileVariant form) { b.resize(b.size() - (form == FileVariant::pc ? 6 : 5)); }},
      {"ends inside a comment record", noChange, false, false,
       [](Bytes& b, FileVariant form) { b.resize(form == FileVariant::pc ? 9 + 74 + 40 : 12 + 72 + 40); }},
      {"PC file lacking the last name's trailing length byte", [](SystemFileSpec& s) { s.cases.clear(); }, false, true,
       [](Bytes& b, FileVariant form) {
         // The Mac form has no length bytes, so its file is left whole and stays valid.
         if (form == FileVariant::pc) b.resize(b.size() - 2);  // the trailer byte and the length byte
       }},
      {"odd lead byte and length bytes", noChange, true, true,
       [](Bytes& b, FileVariant form) {
         // Only PC records have these bytes. The lead byte is at 0, the opening record runs from 1
         // to 8 and the first comment record from 9 to 82, its 72 data bytes standing between two
         // length bytes. None of the values is checked by the reader.
         if (form != FileVariant::pc) return;
         // Lead byte, the opening record's and the first comment record's length bytes.
         for (std::size_t offset : {0u, 1u, 8u, 9u, 82u}) b[offset] = 0xEE;
       }},
      {"empty file", noChange, false, false, [](Bytes& b, FileVariant) { b.clear(); }},
      {"too short for the opening record", noChange, false, false, [](Bytes& b, FileVariant) { b.resize(5); }},
      {"the other form's file", noChange, false, false,
       [](Bytes& b, FileVariant form) {
         // The form under test decides which file is put in its place: a PC check is given Mac
         // bytes, and the reverse.
         b = form == FileVariant::pc ? macBytes(sampleSpec()) : pcBytes(sampleSpec());
       }},
  };
  for (const ValidityRow& row : rows) {
    for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
      // A fresh sample for each form, so that changes do not pile up from row to row.
      SystemFileSpec described = sampleSpec();
      row.change(described);
      Bytes bytes = bytesIn(form, described);
      if (row.damage) row.damage(bytes, form);
      put("FILE.SYS", bytes);
      const bool expected = form == FileVariant::pc ? row.validAsPc : row.validAsMac;
      EXPECT_EQ(isValidFile(dos, form, "FILE.SYS"), expected) << row.label << " as " << formName(form);
      // Invalid files must leave nothing pending as well, or the next ioResult call would report
      // an error that belongs to this file.
      EXPECT_EQ(ioResult(dos), 0) << "an error left pending: " << row.label;
    }
  }
  // A file that does not exist is simply not valid; the caller needs no separate check for it.
  EXPECT_FALSE(isValidPcFile(dos, "ABSENT.SYS"));
  EXPECT_FALSE(isValidMacFile(dos, "ABSENT.SYS"));
}

TEST_F(HeaderReadTest, BothFormsGiveTheSameHeader) {
  SystemFileSpec described = sampleSpec();
  // The fields get the different values 20, 3, 7, 4 and 1, so that two fields read in the wrong
  // order cannot go unnoticed.
  described.openingValue2 = 3;
  described.openingValue3 = 7;
  described.typeCode = 4;
  described.precision = 1;
  // Bytes outside plain text are placed behind the "$", to show that the rest of the closing
  // record is kept as it stands.
  described.comments.back() = "$ END \x01\xFF";
  described.cases.clear();
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    put("FILE.SYS", bytesIn(form, described));
    SystemFileHeader header;
    ASSERT_TRUE(readHeaderIn(dos, form, "FILE.SYS", header)) << formName(form);
    EXPECT_EQ(header.openingCode, 20);
    EXPECT_EQ(header.openingValue2, 3);
    EXPECT_EQ(header.openingValue3, 7);
    EXPECT_EQ(header.typeCode, 4);
    EXPECT_EQ(header.precision, 1);
    // Three records of 72 bytes, with the closing "$" record counted and the PC length bytes left
    // out.
    EXPECT_EQ(header.commentBytes, 216);
    for (std::size_t j = 0; j < described.comments.size(); ++j) {
      const std::string expected = padded(described.comments[j], 72);
      EXPECT_EQ(std::string(header.commentRecords[j].begin(), header.commentRecords[j].end()), expected);
    }
    EXPECT_EQ(header.variableCount, 10);
    // "ABCD$" has its "$" as the 5th byte: a numeric variable.
    EXPECT_EQ(header.numericCount, 7) << formName(form);
    EXPECT_EQ(header.characterCount, 3) << formName(form);
    for (std::size_t i = 0; i < described.names.size(); ++i)
      EXPECT_EQ(std::string(header.variableNames[i].begin(), header.variableNames[i].end()),
                padded(described.names[i], 12));
  }
}

TEST_F(HeaderReadTest, MacFieldsTakeTheirLastByteAndTheVariableCountWhole) {
  SystemFileSpec described;
  // Only 0x14, or 20, remains of this field, which is inside the valid range. The third opening
  // value, 0x00000100, becomes 0 in the same way.
  described.openingCode = 0xABCDEF14;
  described.openingValue2 = 0x1234567F;
  described.openingValue3 = 0x00000100;
  described.typeCode = 0xFFFFFF05;
  described.precision = 0x00000102;
  // 256 is 0x100, whose last byte is 0. A reader that took only the last byte here, as for the
  // other fields, would find no variables at all.
  described.names = manyNames(256);
  put("FILE.SYS", macBytes(described));
  SystemFileHeader header;
  ASSERT_TRUE(readMacHeader(dos, "FILE.SYS", header));
  EXPECT_EQ(header.openingCode, 0x14);
  EXPECT_EQ(header.openingValue2, 0x7F);
  EXPECT_EQ(header.openingValue3, 0);
  EXPECT_EQ(header.typeCode, 5);
  EXPECT_EQ(header.precision, 2);
  EXPECT_EQ(header.variableCount, 256);
  EXPECT_EQ(header.numericCount, 256);
  // This description sets no comments, and the header built from it holds a single record of 72
  // bytes.
  EXPECT_EQ(header.commentBytes, 72);
}

TEST_F(HeaderReadTest, NoNameIsReadWhenMoreThan256AreAnnounced) {
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    SystemFileSpec described;
    described.names = manyNames(257);
    put("FILE.SYS", bytesIn(form, described));
    SystemFileHeader header;
    // A mark that no name in the file contains. If it is still there after the call, the reader
    // gave up on the count before storing the first name.
    header.variableNames[0].fill('#');
    EXPECT_FALSE(readHeaderIn(dos, form, "FILE.SYS", header));
    EXPECT_EQ(header.variableNames[0][0], '#') << formName(form);
    EXPECT_EQ(header.numericCount, 0);
  }
}

TEST_F(HeaderReadTest, TruncatedHeadersAreNeverComplete) {
  SystemFileSpec described = sampleSpec();
  // Without cases the file ends where the header does, so every shorter length cuts the header
  // itself.
  described.cases.clear();
  // Taken before the first file is opened, and compared after hundreds of failed reads: a path
  // that forgot to close would raise the count.
  const std::size_t descriptorsBefore = openDescriptors();
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    Bytes whole = form == FileVariant::pc ? pcHeaderBytes(described) : macHeaderBytes(described);
    for (std::size_t length = 0; length < whole.size(); ++length) {
      put("CUT.SYS", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
      SystemFileHeader header;
      EXPECT_FALSE(readHeaderIn(dos, form, "CUT.SYS", header)) << formName(form) << " cut at " << length;
      EXPECT_FALSE(isValidFile(dos, form, "CUT.SYS")) << formName(form) << " cut at " << length;
    }
    // The uncut header is accepted, which proves that the missing bytes caused the refusals above
    // and that a file needs no case to be valid.
    put("CUT.SYS", whole);
    EXPECT_TRUE(isValidFile(dos, form, "CUT.SYS")) << formName(form) << " whole header";
  }
  // Every file opened was closed again, on every path.
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

TEST_F(HeaderReadTest, AReadErrorAnywhereMakesTheFileInvalid) {
  SystemFileSpec described = sampleSpec();
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    put("FILE.SYS", bytesIn(form, described));
    // The counting host has to be in place before the first count; otherwise it would be installed
    // only by failCall, and the undisturbed pass would go uncounted.
    useHost(dos, faults);
    const long readsBefore = faults.calls.byOp[static_cast<int>(DosOp::read)];
    ASSERT_TRUE(isValidFile(dos, form, "FILE.SYS"));
    // The undisturbed pass tells how many reads a header takes, so the loop below reaches each of
    // them without a fixed number that would depend on how the reader divides its work.
    const long readsOfHeader = faults.calls.byOp[static_cast<int>(DosOp::read)] - readsBefore;
    for (long k = 0; k < readsOfHeader; ++k) {
      // Each arming starts from the current call count and replaces the plan before it, so k
      // always means the k-th read of the check that follows.
      failCall(DosOp::read, k, EIO);
      EXPECT_FALSE(isValidFile(dos, form, "FILE.SYS")) << formName(form) << " read " << k;
      EXPECT_EQ(ioResult(dos), 0) << "an error left pending";
      // A read that moves no bytes and reports no host error looks like the end of the file, and
      // must be refused just as a real error is.
      shortenCall(DosOp::read, k, 0);
      EXPECT_FALSE(isValidFile(dos, form, "FILE.SYS")) << formName(form) << " short read " << k;
    }
  }
}

TEST_F(HeaderReadTest, AFileThatDoesNotOpenIsNotValidAndIsNotClosed) {
  put("FILE.SYS", pcBytes(sampleSpec()));
  // Arming comes first because it also installs the counting host, so that the count of closes
  // below belongs to the host that is in use.
  failCall(DosOp::open, 0, EACCES);
  const long closesBefore = faults.calls.byOp[static_cast<int>(DosOp::close)];
  SystemFileHeader header;
  EXPECT_FALSE(readPcHeader(dos, "FILE.SYS", header));
  // Nothing was opened, so there is nothing to close; an unchanged count shows that no close was
  // attempted.
  EXPECT_EQ(faults.calls.byOp[static_cast<int>(DosOp::close)], closesBefore);
  EXPECT_EQ(ioResult(dos), 0);
  // The fault strikes one open only. The same file then reads well, so the refusal came from the
  // failed open and not from its contents.
  EXPECT_TRUE(readPcHeader(dos, "FILE.SYS", header));
}

}  // namespace
}  // namespace tramo::test
