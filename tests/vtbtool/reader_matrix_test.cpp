// The reader matrix: files holding awkward text and numbers, exported in
// each format and read back by the readers data people use, with their
// default options (and the one each needs for exact numbers): Python's csv
// and json, pandas read_csv, read_table and read_json; R's read.csv and
// read.delim, readr's read_csv and read_tsv, data.table's fread and
// jsonlite's stream_in. Text and numbers are compared exactly; what a
// reader misreads whatever the file holds is listed, with its reason, in
// the reader scripts beside this file (readers/matrix.py, readers/matrix.R).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

const fs::path readers = fs::path(__FILE__).parent_path() / "readers";

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string hex(std::uint64_t bits, int digits) {
  char text[20];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(bits));
  return text;
}

// One text per case: the bytes stored in each form and the text they are.
struct AwkwardText {
  std::string mac, pc, text;
};
const std::vector<AwkwardText> awkwardTexts = {
    {"a\tb", "a\tb", "a\tb"},
    {"l1\nl2", "l1\nl2", "l1\nl2"},
    {"c\rr", "c\rr", "c\rr"},
    {"x\r\ny", "x\r\ny", "x\r\ny"},
    {"\"start", "\"start", "\"start"},
    {"in\"side", "in\"side", "in\"side"},
    {"\"\"", "\"\"", "\"\""},
    {"a\"\"b", "a\"\"b", "a\"\"b"},
    {"a\\b", "a\\b", "a\\b"},
    {"\\t\\n", "\\t\\n", "\\t\\n"},
    {"a,b;c", "a,b;c", "a,b;c"},
    {"\x8e\x8a\xa7", "\x82\x84\xe1", "\u00e9\u00e4\u00df"},  // non-ASCII by form
    {"  lead", "  lead", "  lead"},
    {"'apos'", "'apos'", "'apos'"},
    {"#hash", "#hash", "#hash"},
    {"\"\"\"", "\"\"\"", "\"\"\""},
    {"", "", ""},
    {"end\"", "end\"", "end\""},
};

// Doubles of every kind a table must carry: 17 digits, the extremes,
// whole numbers around 2^53 and beyond, negative zero.
std::vector<double> awkwardDoubles(std::size_t count) {
  std::vector<double> values = {0.1,
                                1.0 / 3,
                                2.0 / 3 * 1e-5,
                                5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                -1e300,
                                1e-300,
                                3.141592653589793,
                                123456789012345680.0,
                                0x1p64,
                                -0.0};
  std::mt19937_64 random(23);
  while (values.size() < count) {
    // Random mantissas over many magnitudes: 17 significant digits each.
    const double mantissa = std::uniform_real_distribution<double>(1, 10)(random);
    const int exponent = std::uniform_int_distribution<int>(-30, 30)(random);
    values.push_back(mantissa * std::pow(10.0, exponent) * (random() & 1 ? -1 : 1));
  }
  return values;
}

struct Column {
  std::string name;
  char kind;                          // 'd' double, 'f' single, 't' text
  std::vector<std::string> expected;  // JSON: "hex", null or a string
};

// Describes `columns` of numbers and one of text as a file, and writes what
// each cell must read back as.
void describe(const std::vector<Column>& numbers, bool pc, int precision, FileDescription& described,
              std::string& expected) {
  described.comments = {"$"};
  described.precision = static_cast<std::uint32_t>(precision);
  std::string columns = "[", kinds = "[", rows = "[";
  for (const auto& column : numbers) {
    described.names.push_back(column.name);
    columns += jsonText(column.name) + ",";
    kinds += std::string("\"") + column.kind + "\",";
  }
  described.names.push_back(characterName("T"));
  columns += "\"T\"]";
  kinds += "\"t\"]";
  for (std::size_t r = 0; r < awkwardTexts.size(); ++r) {
    CaseDescription oneCase;
    rows += r ? ",[" : "[";
    for (const auto& column : numbers) rows += column.expected[r] + ",";
    rows += jsonText(awkwardTexts[r].text) + "]";
    oneCase.texts = {pc ? awkwardTexts[r].pc : awkwardTexts[r].mac};
    described.cases.push_back(oneCase);
  }
  expected = "{\"columns\":" + columns + ",\"kinds\":" + kinds + ",\"rows\":" + rows + "]}";
}

void addNumbers(FileDescription& described, const std::vector<std::vector<Value>>& values) {
  for (std::size_t r = 0; r < described.cases.size(); ++r) described.cases[r].numbers = values[r];
}

TEST(VtbtoolReaders, EveryReaderReadsEveryFormatBackExactly) {
  for (const char* needed : {"/usr/bin/python3", "/usr/bin/Rscript"})
    if (!fs::exists(needed)) GTEST_SKIP() << needed << " is missing (./setup test installs it)";
  TempDir dir;
  const std::size_t rows = awkwardTexts.size();
  const std::vector<double> doubles = awkwardDoubles(rows);
  // W: whole numbers (a column a reader may type as integers), Z: zeros
  // of both signs, F: the awkward doubles; each with a missing value.
  std::vector<std::vector<Value>> values(rows);
  Column w{"W", 'd', {}}, z{"Z", 'd', {}}, f{"F", 'd', {}};
  for (std::size_t r = 0; r < rows; ++r) {
    const double whole[] = {1, -0.0, 9007199254740991.0, 0x1p53, 0x1p63, 42};
    const double wv = whole[r % 6], zv = r % 2 ? -0.0 : 0.0, fv = doubles[r];
    const bool missing = r == 4;
    values[r] = {missing ? missingValue() : number(wv), r == 7 ? missingValue() : number(zv), number(fv)};
    w.expected.push_back(missing ? "null" : "\"" + hex(std::bit_cast<std::uint64_t>(wv), 16) + "\"");
    z.expected.push_back(r == 7 ? "null" : "\"" + hex(std::bit_cast<std::uint64_t>(zv), 16) + "\"");
    f.expected.push_back("\"" + hex(std::bit_cast<std::uint64_t>(fv), 16) + "\"");
  }
  // Single precision: floats of 9 significant digits, its extremes.
  std::vector<std::vector<Value>> floats(rows);
  Column s{"S", 'f', {}};
  const float singles[] = {0.1f, 3.4028235e38f, 1e-45f, -0.0f, 16777216.0f, 1.17549435e-38f, 123.456f, -2.5e-7f};
  std::mt19937 random(23);
  for (std::size_t r = 0; r < rows; ++r) {
    const float sv = r < std::size(singles) ? singles[r] : std::uniform_real_distribution<float>(-1e6f, 1e6f)(random);
    floats[r] = {singleNumber(sv)};
    s.expected.push_back("\"" + hex(std::bit_cast<std::uint32_t>(sv), 8) + "\"");
  }
  struct File {
    const char* name;
    bool pc;
    int precision;
    std::vector<Column> columns;
    const std::vector<std::vector<Value>>* values;
  } files[] = {
      {"MAC", false, 2, {w, z, f}, &values}, {"PC", true, 2, {w, z, f}, &values}, {"SINGLE", true, 1, {s}, &floats}};
  for (const File& file : files) {
    FileDescription described;
    std::string expected;
    describe(file.columns, file.pc, file.precision, described, expected);
    addNumbers(described, *file.values);
    writeFile(dir / (std::string(file.name) + ".VTB"), file.pc ? pcBytes(described) : macBytes(described));
    std::ofstream(dir / (std::string(file.name) + ".expected.json")) << expected;
    for (const char* format : {"csv", "tsv", "json"}) {
      ToolRun run =
          vtbtool(dir.path, std::string("export --format ") + format + " -o " + file.name + "." +
                                (format == std::string("json") ? "jsonl" : format) + " " + file.name + ".VTB");
      ASSERT_EQ(run.status, 0) << file.name << " " << format << ": " << run.err;
      EXPECT_EQ(run.err, "1 exported, 0 skipped, 0 failed, 18 cases\n") << file.name << " " << format;
    }
  }
  for (const std::string& command :
       {"/usr/bin/python3 '" + (readers / "matrix.py").string() + "' MAC PC SINGLE",
        "/usr/bin/Rscript --vanilla '" + (readers / "matrix.R").string() + "' MAC PC SINGLE"}) {
    const std::string line = "cd '" + dir.str() + "' && " + command + " >said.txt 2>&1";
    const int status = std::system(line.c_str());
    EXPECT_EQ(status, 0) << command << ":\n" << slurp(dir / "said.txt");
  }
}

}  // namespace
}  // namespace tramo::test
