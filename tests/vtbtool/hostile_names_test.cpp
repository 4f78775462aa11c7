// vtbtool run on files and arguments with hostile names: nothing it prints
// can drive the terminal, forge a line or reorder one.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

// Names reach the terminal escaped; JSON stays valid UTF-8 and lists every
// file named, a missing one with its error.
TEST(VtbtoolNames, HostileNamesArePrintedSafely) {
  TempDir dir;
  const std::string title = "\x1b]0;PWNED\x07.vtb", clear = "\x1b[2J.vtb", bytes = "\xff\xfe.vtb";
  writeFile(dir / clear, macBytes(sampleFile()));
  writeFile(dir / bytes, macBytes(sampleFile()));
  FileDescription hostileText = sampleFile();
  hostileText.cases[0].texts = {"\x1b[2J"};
  writeFile(dir / "TEXT.VTB", macBytes(hostileText));
  ToolRun run = vtbtool(dir.path, "info '" + title + "'");
  EXPECT_EQ(run.err, "vtbtool: \\033]0;PWNED\\a.vtb: No such file or directory\n");
  run = vtbtool(dir.path, "convert -o . '" + clear + "'");
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\\033[2J.vtb: the output would be the source itself"), std::string::npos) << run.err;

  // On a real terminal, where the progress bar shows the name too; a
  // conversion is not written to the terminal itself.
  std::string transcript;
  const std::string inTerminal = "cd '" + dir.str() + "' && script -qec \"'" VTBTOOL_PATH "' convert -o out '" + clear +
                                 "'; '" VTBTOOL_PATH "' export TEXT.VTB; '" VTBTOOL_PATH
                                 "' export --raw TEXT.VTB; '" VTBTOOL_PATH "' convert -o - '" +
                                 clear + "'; echo status=\\$?\" /dev/null";
  if (std::FILE* pipe = ::popen(inTerminal.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) transcript.append(chunk, got);
    EXPECT_EQ(::pclose(pipe), 0);
  }
  EXPECT_NE(transcript.find("\\033[2J.vtb  "), std::string::npos) << transcript;  // the progress bar
  EXPECT_NE(transcript.find("1 converted, 0 skipped, 0 failed, 3 cases"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("standard output is a terminal"), std::string::npos) << transcript;
  // ESC in text: decoded, a control character is U+FFFD; raw, it is escaped.
  EXPECT_NE(transcript.find("\uFFFD[2J"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find(",\\033[2J"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("status=1"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find('\x1b'), std::string::npos) << transcript;
  EXPECT_EQ(readFile(dir / "out" / clear), pcBytes(sampleFile()));

  run = vtbtool(dir.path, "info --json '" + bytes + "' missing.vtb '" + clear + "'");
  EXPECT_EQ(run.status, 1);
  std::ofstream(dir / "check.py") << R"(
import json, sys
files = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8', errors='strict'))
assert [f['file'] for f in files] == ['\ufffd\ufffd.vtb', 'missing.vtb', '\x1b[2J.vtb'], files
assert files[0]['fileBytes'] == 'fffe2e767462' and files[0]['valid'], files[0]
assert files[1] == {'file': 'missing.vtb', 'valid': False, 'error': 'No such file or directory'}, files[1]
assert 'fileBytes' not in files[2] and files[2]['wholeCases'] == 3, files[2]
)";
  std::ofstream(dir / "info.json", std::ios::binary) << run.out;
  EXPECT_EQ(
      std::system(
          ("/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + (dir / "info.json").string() + "'").c_str()),
      0)
      << run.out;
}

// Every message that quotes a variable name, and every usage error that
// quotes an option's value, escapes what it quotes: nothing in a file or an
// argument can write to the terminal, forge a line or reorder one.
TEST(VtbtoolNames, MessagesQuotingNamesAndValuesAreSafe) {
  TempDir dir;
  FileDescription hostile = sampleFile();
  const std::string title = "A\x1b]0;T\x07", line = "B\r\nvtbtool";
  hostile.names = {title, title, line};
  hostile.cases = {{{number(1), number(2), number(3)}, {}}};
  writeFile(dir / "HOSTILE.VTB", macBytes(hostile));
  struct Case {
    std::string arguments;
    std::string expected;  // a piece of the message, as it must read
  } cases[] = {
      {"export --raw --raw-names --columns NOPE HOSTILE.VTB", "unknown column NOPE; the columns are: A\\033]0;T\\a, "},
      {"export --raw --raw-names --format jsonl HOSTILE.VTB", "the key A\\033]0;T\\a twice"},
      {"export --format 'x\x1b[2J\u202E' HOSTILE.VTB", "x\\033[2J\\u{202E}"},
      {"export --columns 'N\rvtbtool: forged' HOSTILE.VTB", "N\\rvtbtool: forged"},
  };
  for (const auto& c : cases) {
    ToolRun run = vtbtool(dir.path, c.arguments);
    EXPECT_NE(run.status, 0) << c.arguments;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.arguments << ": " << run.err;
    for (char forbidden : {'\x1b', '\x07', '\r'}) EXPECT_EQ(run.err.find(forbidden), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("\u202E"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.arguments;
  }
  // A file name holding a C1 CSI and a bidi control, in info --json.
  const std::string name =
      "\xc2\x9b"
      "2J\u202Ex.vtb";
  writeFile(dir / name, macBytes(sampleFile()));
  ToolRun run = vtbtool(dir.path, "info --json '" + name + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"file\": \"\\u009b2J\\u202ex.vtb\""), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tramo::test
