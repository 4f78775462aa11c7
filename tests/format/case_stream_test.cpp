// Cases read from a real pipe by reading ahead, held against the case loop
// of a file whose size is measured: the same cases, the same end, for a
// file cut at every byte of its cases.
#include "format/case_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "support/system_files.h"
#include "support/temp_dir.h"

namespace tramo::test {
namespace {

struct Seen {
  std::vector<Bytes> cases;  // numeric bytes, then text bytes, of each case
  bool sourceEnded = false;
  int ioResult = 0;
  bool operator==(const Seen&) const = default;
};

Bytes caseBytes(const CaseBuffer& buffer, const RecordShape& shape) {
  Bytes bytes(buffer.numericValues.begin(), buffer.numericValues.begin() + shape.numericBytes);
  bytes.insert(bytes.end(), buffer.characterValues.begin(),
               buffer.characterValues.begin() + (shape.dataLength - shape.numericBytes));
  return bytes;
}

Seen fromFile(const TempDir& dir, FileVariant form, const SystemFileHeader& header, const Bytes& bytes) {
  writeFile(dir / "CUT.VTB", bytes);
  Dos dos = makeDos(dir.str());
  DosFile file;
  openExisting(dos, file, "CUT.VTB");
  EXPECT_EQ(ioResult(dos), 0);
  seekTo(dos, file, headerLength(form, header));
  CaseBuffer buffer;
  const RecordShape shape = recordShapeOf(header);
  Seen seen;
  CaseLoopResult result = readCases(
      dos, form, file, shape, static_cast<std::int64_t>(bytes.size()), buffer, [](std::int64_t, std::int64_t) {},
      [&](std::int64_t) {
        seen.cases.push_back(caseBytes(buffer, shape));
        return CaseStep{};
      });
  seen.sourceEnded = result.sourceEnded;
  seen.ioResult = result.ioResult;
  return seen;
}

Seen fromPipe(FileVariant form, const SystemFileHeader& header, const Bytes& bytes) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  // Written in small pieces, so that records arrive split across reads.
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size(); at += 7)
      EXPECT_GT(::write(ends[1], bytes.data() + at, std::min<std::size_t>(7, bytes.size() - at)), 0);
    ::close(ends[1]);
  });
  CaseStream stream;
  startCaseStream(stream, ends[0], nullptr, 0);
  EXPECT_TRUE(takeBytes(stream, headerLength(form, header)));
  CaseBuffer buffer;
  const RecordShape shape = recordShapeOf(header);
  Seen seen;
  CaseLoopResult result = readStreamCases(stream, form, shape, buffer, [&](std::int64_t) {
    seen.cases.push_back(caseBytes(buffer, shape));
    return CaseStep{};
  });
  seen.sourceEnded = result.sourceEnded;
  seen.ioResult = result.ioResult;
  writer.join();
  ::close(ends[0]);
  return seen;
}

TEST(CaseStream, APipeReadsTheCasesAFileReadsAtEveryCut) {
  FileDescription described;
  // 3 doubles and 10 character values: 144 data bytes, a block boundary
  // inside the 9th character value.
  described.names = {"A", "B", "C"};
  for (int i = 0; i < 10; ++i) described.names.push_back(characterName("T" + std::to_string(i)));
  for (int c = 0; c < 3; ++c) {
    CaseDescription one{{number(c), missingValue(), number(-c * 1.5)}, {}};
    for (int i = 0; i < 10; ++i) one.texts.push_back("c" + std::to_string(c) + "v" + std::to_string(i));
    described.cases.push_back(one);
  }
  TempDir dir;
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    const Bytes whole = form == FileVariant::pc ? pcBytes(described) : macBytes(described);
    writeFile(dir / "WHOLE.VTB", whole);
    Dos dos = makeDos(dir.str());
    SystemFileHeader header;
    ASSERT_EQ(headerProblem(dos, form, "WHOLE.VTB", header), "");
    for (std::size_t size = static_cast<std::size_t>(headerLength(form, header)); size <= whole.size(); ++size) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      const Seen file = fromFile(dir, form, header, cut);
      EXPECT_TRUE(fromPipe(form, header, cut) == file) << "cut at " << size;
      if (size == whole.size()) {
        EXPECT_EQ(file.cases.size(), 3u);
      }
    }
  }
}

}  // namespace
}  // namespace tramo::test
