// The rules that keep an export's data as it was: TSV quoting, signs and
// large whole numbers, unique JSON keys, text equal to the missing-value
// token, columns by any name; and the command line's own: where -o puts
// tables, what a run that wrote nothing leaves, usage, help and info's
// columns.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

FileDescription textFile() {
  FileDescription described;
  described.names = {"N", characterName("T")};
  described.cases = {
      {{number(-0.0)}, {"\"quoted\" a"}},  {{number(0x1p64)}, {"tab\there"}},
      {{number(0x1p53)}, {"cr\rlf\nx"}},   {{number(1)}, {"NA"}},
      {{missingValue()}, {"back\\slash"}},
  };
  return described;
}

TEST(VtbtoolExportRules, EachFormatCarriesTextAndSigns) {
  TempDir dir;
  writeFile(dir / "T.VTB", macBytes(textFile()));
  struct Case {
    std::string options;
    std::string table;
  } cases[] = {
      // Quoted only where a tab, a line break or a quote needs it.
      {"--format tsv",
       "N\tT\n-0.0\t\"\"\"quoted\"\" a\"\n1.8446744073709552e+19\t\"tab\there\"\n9.007199254740992e+15\t\"cr\rlf\nx\"\n"
       "1\tNA\n\tback\\slash\n"},
      {"--format tsv --tsv-escapes",
       "N\tT\n-0.0\t\"quoted\" a\n1.8446744073709552e+19\ttab\\there\n9.007199254740992e+15\tcr\\rlf\\nx\n1\tNA\n"
       "\tback\\\\slash\n"},
      {"--lf",
       "N,T\n-0.0,\"\"\"quoted\"\" a\"\n1.8446744073709552e+19,tab\there\n9.007199254740992e+15,\"cr\rlf\nx\"\n1,NA\n"
       ",back\\slash\n"},
      {"--format json",
       "{\"N\":-0.0,\"T\":\"\\\"quoted\\\" a\"}\n{\"N\":1.8446744073709552e+19,\"T\":\"tab\\u0009here\"}\n"
       "{\"N\":9.007199254740992e+15,\"T\":\"cr\\u000dlf\\u000ax\"}\n{\"N\":1,\"T\":\"NA\"}\n"
       "{\"N\":null,\"T\":\"back\\\\slash\"}\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = vtbtool(dir.path, "export " + c.options + " T.VTB");
    EXPECT_EQ(run.status, 0) << c.options << run.err;
    EXPECT_EQ(run.out, c.table) << c.options;
    EXPECT_EQ(run.err, "1 exported, 0 skipped, 0 failed, 5 cases\n") << c.options;
  }
  // A text that reads as missing is told, in CSV and TSV; JSON has null.
  for (std::string format : {"csv", "tsv"}) {
    ToolRun run = vtbtool(dir.path, "export --na NA --format " + format + " T.VTB");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "vtbtool: T.VTB: 1 text value is \"NA\", the missing-value token: readers take it for missing values "
              "(see --na)\n1 exported, 0 skipped, 0 failed, 5 cases\n");
  }
  EXPECT_EQ(vtbtool(dir.path, "export --format json --na NA T.VTB").err, "1 exported, 0 skipped, 0 failed, 5 cases\n");
  EXPECT_EQ(vtbtool(dir.path, "export -q --na NA T.VTB").err, "");
}

// Any name can be asked for; JSON Lines never holds a key twice.
TEST(VtbtoolExportRules, ColumnsByAnyNameAndUniqueKeys) {
  TempDir dir;
  FileDescription described;
  described.names = {"DUP", "DUP", "A,B", characterName("DUP")};
  described.cases = {{{number(1), number(2), number(3)}, {"t"}}};
  writeFile(dir / "D.VTB", macBytes(described));
  struct Case {
    std::string options;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"--column A,B --columns DUP_2", 0, "\"A,B\",DUP_2\r\n3,2\r\n", ""},
      {"--raw-names --columns DUP", 0, "DUP\r\n1\r\n", ""},
      {"--raw-names --columns DUP_2,DUP_3", 0, "DUP,DUP     $\r\n2,t\r\n", ""},
      {"--raw-names --column 'DUP     $'", 0, "DUP     $\r\nt\r\n", ""},
      {"--format json --raw-names", 1, "",
       "vtbtool: D.VTB: --raw-names would give JSON Lines the key DUP twice; without --raw-names the names are made "
       "unique, or --columns takes one of each\n"},
      {"--format json --raw-names --columns DUP,DUP_2", 1, "", "the key DUP twice"},
      {"--format json --raw-names --columns DUP --column A,B", 0, "{\"DUP\":1,\"A,B\":3}\n", ""},
      {"--format json", 0, "{\"DUP\":1,\"DUP_2\":2,\"A,B\":3,\"DUP_3\":\"t\"}\n", ""},
      {"--columns DUP --column DUP", 2, "", "vtbtool: export: column DUP is asked for twice\nusage: vtbtool export"},
      {"--raw-names --columns DUP,DUP_1", 1, "", "unknown column DUP_1; the columns are: DUP, DUP, A,B, DUP     $\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = vtbtool(dir.path, "export " + c.options + " D.VTB");
    EXPECT_EQ(run.status, c.status) << c.options << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out, c.out) << c.options;
    }
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.options << ": " << run.err;
  }
}

// -o names a file for one input, a directory (existing, or ending in /)
// for any number; parents are made; a run that writes nothing leaves no
// directory behind.
TEST(VtbtoolOutputRules, WhereTablesGoAndWhatIsLeft) {
  TempDir dir;
  writeFile(dir / "A.VTB", macBytes(textFile()));
  writeFile(dir / "B.VTB", pcBytes(textFile()));
  writeFile(dir / "junk.vtb", {1, 2, 3});
  fs::create_directory(dir / "there");
  struct Case {
    std::string arguments;
    int status;
    std::string inErr;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"export -o t.csv A.VTB B.VTB",
       2,
       "vtbtool: export: -o t.csv must name a directory for more than one FILE: an existing one, or one ending in /\n"
       "usage: vtbtool export ",
       {},
       {"t.csv"}},
      {"export -o out/2024/pc/ A.VTB B.VTB", 0, "", {"out/2024/pc/A.csv", "out/2024/pc/B.csv"}, {}},
      {"export -o there A.VTB B.VTB", 0, "", {"there/A.csv", "there/B.csv"}, {}},
      {"export -o new/deep/a.tsv --format tsv A.VTB", 0, "", {"new/deep/a.tsv"}, {}},
      {"export -o gone/deeper/ junk.vtb", 1, "not a valid system file", {}, {"gone"}},
      {"export -o gone/t.csv junk.vtb", 1, "not a valid system file", {}, {"gone"}},
      {"export -o there/in/ junk.vtb", 1, "not a valid system file", {"there"}, {"there/in"}},
      {"convert -o made/deeper junk.vtb", 1, "not a valid system file", {}, {"made"}},
      {"convert -q --to mac -o skipped/x A.VTB", 0, "", {}, {"skipped"}},
      {"convert -q -o conv/x A.VTB junk.vtb", 1, "", {"conv/x/A.VTB"}, {}},
  };
  for (const Case& c : cases) {
    ToolRun run = vtbtool(dir.path, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << run.err;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << c.arguments << ": " << run.err;
    for (const auto& path : c.present) EXPECT_TRUE(fs::exists(dir / path)) << c.arguments << ": " << path;
    for (const auto& path : c.absent) EXPECT_FALSE(fs::exists(dir / path)) << c.arguments << ": " << path;
  }
}

// A usage error shows the usage of the command used; each help lists its
// options with their texts in one column.
TEST(VtbtoolHelp, UsageOfTheCommandAndAlignedHelp) {
  TempDir dir;
  ToolRun run = vtbtool(dir.path, "convert --bogus");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "vtbtool: convert: unknown option --bogus\n"
            "usage: vtbtool convert [--to pc|mac] [--recode-text] [-o DIR|-] [-f|--skip-existing] [-q] [--jobs N] "
            "FILE...\n");
  EXPECT_NE(vtbtool(dir.path, "bogus").err.find("vtbtool info"), std::string::npos);  // no command: all of them
  for (std::string command : {"info", "convert", "export"}) {
    ToolRun help = vtbtool(dir.path, command + " --help");
    EXPECT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    std::size_t column = 0;
    int options = 0;
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("  ")) continue;
      EXPECT_LE(line.size(), 80u) << line;
      // An option's text, or its continuation, starts where the others do.
      const std::size_t first = line.find_first_not_of(' ');
      ASSERT_NE(first, std::string::npos) << line;
      const std::size_t start = line[first] == '-' ? line.find_first_not_of(' ', line.find("  ", first)) : first;
      if (column == 0) column = start;
      EXPECT_EQ(start, column) << command << ": " << line;
      ++options;
    }
    EXPECT_GT(options, 3) << command;
  }
}

// info's columns line up by the width names take on a terminal, not by
// their bytes; decoded tabs and line breaks are escaped.
TEST(VtbtoolInfo, ColumnsAlignByDisplayWidth) {
  TempDir dir;
  FileDescription described;
  described.comments = {"two\tparts\x1b", "$"};
  described.names = {"\x8e\x8e\x8e", "AB", "\x8eT\nX"};  // Mac OS Roman é
  writeFile(dir / "W.VTB", macBytes(described));
  ToolRun run = vtbtool(dir.path, "info W.VTB");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\n       1 \u00e9\u00e9\u00e9          numeric   stored as \"\u00e9\u00e9\u00e9         \"\n"
                         "       2 AB           numeric   stored as \"AB          \"\n"
                         "       3 \u00e9T\\nX        numeric   stored as \"\u00e9T\\nX        \"\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("    two\\tparts\uFFFD\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "vtbtool: W.VTB: 1 control character in names and comments became U+FFFD\n");
}

}  // namespace
}  // namespace tramo::test
