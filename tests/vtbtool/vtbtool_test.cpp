// vtbtool run as users run it: the real executable on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/scripted_keys.h"
#include "session/transfer_session.h"
#include "support/system_files.h"
#include "support/temp_dir.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs vtbtool with `arguments` (shell words) in `directory`.
ToolRun vtbtool(const fs::path& directory, const std::string& arguments) {
  std::string command = "cd '" + directory.string() + "' && '" VTBTOOL_PATH "' " + arguments + " >'" +
                        (directory / ".out").string() + "' 2>'" + (directory / ".err").string() + "' </dev/null";
  int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = slurp(directory / ".out");
  run.err = slurp(directory / ".err");
  fs::remove(directory / ".out");
  fs::remove(directory / ".err");
  return run;
}

FileDescription sampleFile() {
  FileDescription described;
  described.comments = {"A survey of 1996", "$ second and last comment"};
  described.names = {"AGE", "INCOME", characterName("TOWN")};
  described.precision = 2;
  described.cases = {
      {{number(34), number(52000.5)}, {"Leeds"}},
      {{missingValue(), number(-0.1)}, {"St \"I\", W"}},
      {{number(1e300), number(5e-324)}, {""}},
  };
  return described;
}

TEST(VtbtoolCommandLine, ExitStatusesAndMessages) {
  TempDir dir;
  writeFile(dir / "good.vtb", macBytes(sampleFile()));
  writeFile(dir / "pc.vtb", pcBytes(sampleFile()));
  writeFile(dir / "junk.vtb", {1, 2, 3, 4, 5});
  FileDescription tooMany = sampleFile();
  tooMany.variableCountField = 300;
  writeFile(dir / "many.vtb", macBytes(tooMany));
  fs::create_directory(dir / "out");
  writeFile(dir / "out" / "good.vtb", {9});
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string arguments;
    int status;
    std::string inOut;
    std::string inErr;
  } cases[] = {
      {"", 2, "", "vtbtool: no command given"},
      {"--version", 0, "vtbtool " TRAMO_VERSION "\n", ""},
      {"--help", 0, "usage: vtbtool info", ""},
      {"frobnicate", 2, "", "vtbtool: unknown command frobnicate"},
      {"info", 2, "", "vtbtool: info: no FILE given"},
      {"info --xml good.vtb", 2, "", "unknown option --xml"},
      {"info good.vtb", 0, "good.vtb: Macintosh form", ""},
      {"info pc.vtb", 0, "cases:          3 whole", ""},
      {"info missing.vtb", 1, "", "vtbtool: missing.vtb: no such file"},
      {"info junk.vtb", 1, "", "vtbtool: junk.vtb: not a valid system file: ends inside the opening record"},
      {"info many.vtb", 1, "", "vtbtool: many.vtb: not a valid system file: variable count 300 exceeds 256"},
      {"info good.vtb junk.vtb", 1, "good.vtb: Macintosh form", "junk.vtb"},
      {"convert --to xyz good.vtb", 2, "", "--to takes pc or mac"},
      {"convert -o", 2, "", "-o needs a value"},
      {"convert -o nowhere good.vtb", 1, "", "vtbtool: nowhere: no such directory"},
      {"convert -o out good.vtb", 1, "0 converted, 1 failed", "exists (use --force to replace it)"},
      {"convert good.vtb", 1, "", "the output would be the source itself"},
      {"convert --to mac -o out pc.vtb", 0, "1 converted, 0 failed, 3 cases", ""},
      {"convert --to pc -o out pc.vtb", 1, "", "vtbtool: pc.vtb: is already in PC form"},
      {"export good.vtb pc.vtb", 2, "", "export: give exactly one FILE"},
      {"export --format xls good.vtb", 2, "", "--format takes csv or tsv"},
      {"export junk.vtb", 1, "", "vtbtool: junk.vtb: not a valid system file"},
      {"export -o good.vtb good.vtb", 1, "", "vtbtool: good.vtb: the output would be the source itself"},
      {"info fifo", 1, "", "vtbtool: fifo: is not a regular file"},
  };
  for (const auto& c : cases) {
    ToolRun run = vtbtool(dir.path, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
    EXPECT_NE(run.out.find(c.inOut), std::string::npos) << c.arguments << " printed:\n" << run.out;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << c.arguments << " reported:\n" << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "") << c.arguments;
    }
  }
  // The refused conversion and export left the files alone.
  EXPECT_EQ(readFile(dir / "out" / "good.vtb"), Bytes{9});
  EXPECT_EQ(readFile(dir / "good.vtb"), macBytes(sampleFile()));
}

TEST(VtbtoolInfo, DescribesTheFileAndWhatIsLeftOver) {
  TempDir dir;
  Bytes bytes = pcBytes(sampleFile());
  bytes.pop_back();  // the trailer
  bytes.insert(bytes.end(), {0x14, 1, 2});
  writeFile(dir / "TAIL.VTB", bytes);
  ToolRun run = vtbtool(dir.path, "info --json TAIL.VTB");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"form\": \"pc\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"comments\": [\"A survey of 1996\", \"$ second and last comment\"]"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("{\"name\": \"TOWN    $\", \"kind\": \"character\"}"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"wholeCases\": 3, \"leftoverBytes\": 2"), std::string::npos) << run.out;

  // Control bytes in a file never reach the user's terminal as controls.
  FileDescription hostile = sampleFile();
  hostile.comments = {"\x1b]0;owned\x07\x1b[2J", "$"};
  writeFile(dir / "ESC.VTB", macBytes(hostile));
  run = vtbtool(dir.path, "info ESC.VTB");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x07'), std::string::npos) << run.out;
}

// The conversion equals what a transfer session of the interactive program
// writes for the same source, in both directions.
TEST(VtbtoolConvert, EqualsTheSessionOutputByteForByte) {
  for (FileVariant source : {FileVariant::mac, FileVariant::pc}) {
    TempDir dir;
    FileDescription described = sampleFile();
    for (int i = 0; i < 40; ++i) described.cases.push_back(described.cases[static_cast<std::size_t>(i % 3)]);
    writeFile(dir / "SURVEY.VTB", source == FileVariant::mac ? macBytes(described) : pcBytes(described));
    Dos dos = makeDos(dir.str());
    Console console;
    ScriptedKeys input;
    console.backend = &input;
    // Each key arrives when the program waits for it, none typed ahead.
    for (char c : std::string("NC\rSURVEY.VTB\r  ")) input.script.push_back({c == '\r' ? 13 : c, 1L << 40});
    runTransferSession(console, dos, source, source == FileVariant::mac ? FileVariant::pc : FileVariant::mac);
    ASSERT_TRUE(fs::exists(dir / "XFERFILE" / "SURVEY.VTB"));

    fs::create_directory(dir / "cli");
    ToolRun run = vtbtool(dir.path, "convert -o cli SURVEY.VTB");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir / "cli" / "SURVEY.VTB"), readFile(dir / "XFERFILE" / "SURVEY.VTB"));
    EXPECT_EQ(readFile(dir / "cli" / "SURVEY.VTB"),
              source == FileVariant::mac ? pcBytes(described) : macBytes(described));
    // Nothing but the output is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "cli"), fs::directory_iterator()), 1);
  }
}

// The export read back by Python's csv module gives the values bit for bit.
TEST(VtbtoolExport, ReadsBackWithPythonsCsvModule) {
  TempDir dir;
  FileDescription described = sampleFile();
  FileDescription single;
  single.precision = 1;
  single.names = {"X", "LABEL   $"};
  single.cases = {{{singleNumber(0.1f)}, {"a,b"}}, {{singleNumber(-3.5e-42f)}, {"line\nbreak"}}};
  writeFile(dir / "DOUBLE.VTB", macBytes(described));
  writeFile(dir / "SINGLE.VTB", pcBytes(single));
  const char* script = R"(
import csv, struct, sys
def bits(field, fmt):
    return '' if field == '' else struct.pack(fmt, float(field)).hex()
with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f, delimiter=sys.argv[3]))
expected = [line.rstrip('\n').split('|') for line in open(sys.argv[2])]
got = [rows[0]] + [[bits(v, '>' + sys.argv[4]) for v in r[:int(sys.argv[5])]] + r[int(sys.argv[5]):] for r in rows[1:]]
want = [e for e in expected]
if got != want:
    print('got ', got); print('want', want); sys.exit(1)
)";
  std::ofstream(dir / "check.py") << script;
  std::ofstream(dir / "double.expected") << "AGE|INCOME|TOWN    $\n"
                                         << "4041000000000000|40e9641000000000|Leeds\n"
                                         << "|bfb999999999999a|St \"I\", W\n"
                                         << "7e37e43c8800759c|0000000000000001|\n";
  ASSERT_EQ(vtbtool(dir.path, "export -o double.csv DOUBLE.VTB").status, 0);
  ASSERT_EQ(vtbtool(dir.path, "export --format tsv -o single.tsv SINGLE.VTB").status, 0);
  EXPECT_EQ(std::system(("cd '" + dir.str() + "' && python3 check.py double.csv double.expected , d 2").c_str()), 0);
  // The tab-separated table, with its quoted line break, as written.
  std::string tsv = slurp(dir / "single.tsv");
  EXPECT_EQ(tsv, "X\tLABEL   $\n0.1\ta,b\n-3.5e-42\t\"line\nbreak\"\n");
}

}  // namespace
}  // namespace tramo::test
