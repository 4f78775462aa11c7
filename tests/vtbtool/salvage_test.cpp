// vtbtool salvage as users run it: wrapped and damaged files in, valid
// system files and the report out; and the inputs it must refuse.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool_run.h"

namespace tramo::test {
namespace {

// Gives case i the numbers i and i / 2, so a lost or moved case shows in a byte comparison: case
// 10 of survey(40) holds 10, 5 and "Leeds". The text is the same in every case, and the damage
// test relies on that when it takes one record's length for all.
FileDescription survey(int cases) {
  FileDescription described;
  described.comments = {"$"};
  described.names = {"AGE", "INCOME", characterName("TOWN")};
  for (int i = 0; i < cases; ++i) described.cases.push_back({{number(i), number(i * 0.5)}, {"Leeds"}});
  return described;
}

// Wraps `data` as a MacBinary II file: a 128-byte header, then the data fork padded with zeros to
// a multiple of 128. `name` is copied unchecked, so callers must keep it within the format's 63
// bytes.
Bytes macBinary2(const Bytes& data, const std::string& name) {
  Bytes out(128, 0);
  out[1] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), out.begin() + 2);
  // The data length goes in with its high byte first, whatever the host's byte order: 300 becomes
  // 0, 0, 1, 44.
  for (int i = 0; i < 4; ++i)
    out[83 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(data.size() >> (24 - 8 * i));
  out[122] = 129;
  out[123] = 129;
  // The checksum covers bytes 0 to 123, so every header field must be set before this point; a
  // later change to one would make the stored CRC wrong.
  std::uint16_t crc = 0;
  for (int i = 0; i < 124; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (out[static_cast<std::size_t>(i)] << 8));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  out[124] = static_cast<std::uint8_t>(crc >> 8);
  out[125] = static_cast<std::uint8_t>(crc);
  // Rounds header and data up to whole blocks: with 300 bytes of data, 428 becomes 512. Growing
  // the vector keeps the header and supplies the zero padding after the data.
  out.resize((128 + data.size() + 127) / 128 * 128, 0);
  std::copy(data.begin(), data.end(), out.begin() + 128);
  return out;
}

TEST(VtbtoolSalvage, AWrappedDamagedFileComesOutUnderItsOwnNameWithTheReport) {
  TempDir dir;
  const FileDescription described = survey(40);
  Bytes pc = pcBytes(described);
  const std::size_t caseLength = pcRecord(pcCaseData(described, described.cases[0])).size();
  const std::size_t header = pcHeaderBytes(described).size();
  // Cuts five bytes (offsets 4 to 8) out of the record of case 10. Every later record then starts
  // five bytes early, so the salvage has to find its place again to recover cases 11 to 39.
  pc.erase(pc.begin() + static_cast<std::ptrdiff_t>(header + 10 * caseLength + 4),
           pc.begin() + static_cast<std::ptrdiff_t>(header + 10 * caseLength + 9));
  // The stored name would climb out of the directory and drive the terminal.
  writeFile(dir / "SURVEY.VTB.bin", macBinary2(pc, "../../etc/\x1b[2Jx"));
  const ToolRun run = vtbtool(dir.path, "salvage -o out --report report.json SURVEY.VTB.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  // What should survive is the description without case 10. Comparing with a file built afresh
  // from it checks the header as well as the 39 remaining cases.
  FileDescription expected = described;
  expected.cases.erase(expected.cases.begin() + 10);
  EXPECT_EQ(readFile(dir / "out" / "SURVEY.VTB"), pcBytes(expected));
  EXPECT_EQ(std::filesystem::directory_iterator(dir / "out")->path().filename(), "SURVEY.VTB");
  // The output is named after the source, less its .bin; the stored name is only reported. Its
  // escape byte must appear as the four characters \033, never raw.
  EXPECT_NE(run.err.find("MacBinary II wrapper removed (stored name \"../../etc/\\033[2Jx\")"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  EXPECT_NE(run.err.find("39 cases recovered, 1 case lost"), std::string::npos) << run.err;
  const std::string report = slurp(dir / "report.json");
  EXPECT_NE(report.find("\"casesRecovered\": 39"), std::string::npos) << report;
  EXPECT_NE(report.find("\"kind\": \"MacBinary II\""), std::string::npos) << report;
  // Two sources that give one name: the second is refused, as convert refuses it.
  std::filesystem::create_directory(dir / "copy");
  std::filesystem::copy_file(dir / "SURVEY.VTB.bin", dir / "copy" / "SURVEY.VTB.bin");
  const ToolRun twice = vtbtool(dir.path, "salvage -q -o twice SURVEY.VTB.bin copy/SURVEY.VTB.bin");
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("copy/SURVEY.VTB.bin: a file of that name was already written by this run"),
            std::string::npos)
      << twice.err;
  // The other form, as a conversion writes it.
  const ToolRun mac = vtbtool(dir.path, "salvage -q --to mac -o mac SURVEY.VTB.bin");
  // With -q a successful run prints nothing, even though this one also loses case 10.
  EXPECT_EQ(mac.status, 0) << mac.err;
  EXPECT_EQ(mac.err, "");
  EXPECT_EQ(readFile(dir / "mac" / "SURVEY.VTB"), macBytes(expected));
}

// Status 1 is for an input that was tried and refused, 2 for a command line that cannot be run at
// all. The cases share one directory, and the checks after the loop look at what all of them left
// there.
TEST(VtbtoolSalvage, TableOfInputsItRefuses) {
  TempDir dir;
  writeFile(dir / "JUNK.bin", macBinary2(Bytes(300, 'x'), "JUNK"));
  writeFile(dir / "SURVEY.VTB", pcBytes(survey(3)));
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // A writer of one byte, which the salvage's open of the FIFO lets go.
  const std::string fifo = (dir / "pipe").string();
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child leaves by _exit so that it neither flushes its copy of the test's output buffers nor
  // runs the parent's exit handlers.
  if (writer == 0) {
    // Blocks until some process opens the FIFO for reading.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0 && ::write(fd, "x", 1) == 1) ::_exit(0);
    ::_exit(1);
  }
  // `words` is a fragment that must occur somewhere in the error output, not the whole message.
  struct Case {
    const char* label;
    const char* arguments;
    int status;
    const char* words;
  } cases[] = {
      {"a wrapper around no system file", "salvage -o out JUNK.bin", 1, "not a system file of either form"},
      {"/dev/null", "salvage -o out /dev/null", 1, "empty"},
      {"a directory", "salvage -o out folder", 1, "folder"},
      {"a FIFO", "salvage -o out pipe", 1, "not a system file"},
      {"the output would replace the source", "salvage SURVEY.VTB", 1, "would replace the source"},
      {"no FILE", "salvage -o out", 2, "no FILE given"},
      {"standard input", "salvage -o out -", 2, "standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ToolRun run = vtbtool(dir.path, c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
  }
  // Had the salvage not opened the FIFO, this open lets the writer go.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // O_NONBLOCK lets the open above return at once even when the writer has already gone; a plain
  // open would then wait forever.
  if (reader >= 0) ::close(reader);
  EXPECT_TRUE(WIFEXITED(waitFor(writer)));
  EXPECT_EQ(readFile(dir / "SURVEY.VTB"), pcBytes(survey(3)));
  // Both the file name less .bin and the stored name would give JUNK, so this one check covers
  // either way of naming an output.
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "JUNK"));
}

// The header file holds only a name entry and no data, so the contents must come from the file
// beside it whose name lacks the "._" prefix.
TEST(VtbtoolSalvage, AnAppleDoubleHeaderPointsToItsDataFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "in");
  const Bytes mac = macBytes(survey(5));
  writeFile(dir / "in" / "SURVEY.VTB", mac);
  Bytes header(26 + 12, 0);
  header[2] = 0x16;
  header[1] = 0x05;
  header[3] = 0x07;
  header[5] = 0x02;
  header[25] = 1;
  header[29] = 3;  // the real name
  // The name entry's offset and length: the name starts at 38, just after the 26-byte header and
  // one 12-byte entry, and "SURVEY" has 6 bytes. A longer name or a second entry would change
  // these numbers.
  header[33] = 38;
  header[37] = 6;
  for (char c : std::string("SURVEY")) header.push_back(static_cast<std::uint8_t>(c));
  writeFile(dir / "in" / "._SURVEY.VTB", header);
  const ToolRun run = vtbtool(dir.path, "salvage -o out in/._SURVEY.VTB");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(dir / "out" / "SURVEY.VTB"), mac);
  // Into the data file's own directory it would replace the data file.
  const ToolRun again = vtbtool(dir.path, "salvage -o in in/._SURVEY.VTB");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("would replace the source"), std::string::npos) << again.err;
}

TEST(VtbtoolSalvage, InfoSaysWhatItSeesOfAFileItCannotRead) {
  TempDir dir;
  writeFile(dir / "W.bin", macBinary2(macBytes(survey(5)), "W"));
  Bytes pc = pcBytes(survey(30));
  pc[17 + 74 + 14 * 3 - 30] = 'x';  // a byte of a name: still a system file
  pc[9 + 74 + 5] = 7;               // precision 7: no reader takes it
  writeFile(dir / "P.VTB", pc);
  const ToolRun run = vtbtool(dir.path, "info W.bin P.VTB");
  EXPECT_EQ(run.status, 1);
  // The reason that follows this prefix is left open here; the next check takes up the message at
  // the salvage hint.
  EXPECT_NE(run.err.find("W.bin: not a valid system file: "), std::string::npos) << run.err;
  EXPECT_NE(
      run.err.find("it holds a MacBinary II wrapper around a Macintosh-form file: vtbtool salvage may recover it"),
      std::string::npos)
      << run.err;
  // The whole message is pinned: it blames the precision alone and says nothing of the altered
  // name byte. It also shows that info goes on to the second file after the first fails.
  EXPECT_NE(run.err.find(
                "P.VTB: not a valid system file: precision 7 is neither 1 nor 2; it holds a PC-form file; its header's "
                "precision contradicts the rest: vtbtool salvage may recover it"),
            std::string::npos)
      << run.err;
  // With --json the hint goes to standard output, as a field of the file's entry.
  const ToolRun json = vtbtool(dir.path, "info --json W.bin");
  EXPECT_NE(json.out.find("\"salvage\": \"a MacBinary II wrapper"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace tramo::test
