// vtbtool export and info for data tools: the text in its own encoding,
// names a tool can use, the three table formats read back by Python's own
// modules, selections, many files, and streams.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

// Runs a Python script under Debian's interpreter, in `dir`; true when it
// exited 0. What it printed comes back in `said`.
bool python(const TempDir& dir, const std::string& script, const std::string& arguments, std::string& said) {
  std::ofstream(dir / "check.py") << script;
  const std::string command = "cd '" + dir.str() + "' && /usr/bin/python3 check.py " + arguments + " >check.out 2>&1";
  const bool ok = std::system(command.c_str()) == 0;
  said = slurp(dir / "check.out");
  return ok;
}

// Every value a double can hold that a table must carry: extremes,
// negative zero, a payload NaN, infinities, the missing value.
FileDescription numbersFile() {
  FileDescription described;
  described.names = {"X", "Y", characterName("T")};
  described.cases = {
      {{number(0.1), number(-0.0)}, {"a,\"b\""}},
      {{number(1e300), number(5e-324)}, {""}},
      {{missingValue(), rawValue(0x7FF0000000000001ull)}, {"x"}},
      {{number(1.0 / 0.0), number(-1.0 / 0.0)}, {"y"}},
      {{rawValue(0x7FF8000000000000ull), number(2.2250738585072014e-308)}, {"z"}},
  };
  return described;
}

// CSV through csv, JSON Lines through json: every number reads back to
// the bits stored; NaN payloads with --exact-nan.
TEST(VtbtoolExportFormats, NumbersReadBackBitForBit) {
  TempDir dir;
  writeFile(dir / "N.VTB", macBytes(numbersFile()));
  writeFile(dir / "P.VTB", pcBytes(numbersFile()));
  ASSERT_EQ(vtbtool(dir.path, "export -o n.csv N.VTB").status, 0);
  ASSERT_EQ(vtbtool(dir.path, "export --lf --na NA -o n_lf.csv P.VTB").status, 0);
  ToolRun json = vtbtool(dir.path, "export --format json --exact-nan -o n.jsonl N.VTB");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err,
            "vtbtool: N.VTB: 3 NaNs or infinities were written as null (--nan-as-string keeps them)\n"
            "1 exported, 0 skipped, 0 failed, 5 cases\n");
  ASSERT_EQ(vtbtool(dir.path, "export --format json --nan-as-string -o s.jsonl P.VTB").status, 0);
  const char* script = R"(
import csv, json, struct
want = [('3fb999999999999a', '8000000000000000'), ('7e37e43c8800759c', '0000000000000001'),
        (None, '7ff0000000000001'), ('7ff0000000000000', 'fff0000000000000'),
        ('7ff8000000000000', '0010000000000000')]
def bits(text):
    if text.startswith('0x'):
        return text[2:]
    return struct.pack('>d', float(text)).hex()
for name, missing in (('n.csv', ''), ('n_lf.csv', 'NA')):
    raw = open(name, 'rb').read()
    assert (b'\r\n' in raw) == (name == 'n.csv'), name
    rows = list(csv.reader(open(name, newline='')))
    assert rows[0] == ['X', 'Y', 'T'], rows[0]
    assert [r[2] for r in rows[1:]] == ['a,"b"', '', 'x', 'y', 'z'], rows
    for row, (x, y) in zip(rows[1:], want):
        assert (row[0] == missing) if x is None else bits(row[0]) == x, (name, row, x)
        # Without --exact-nan a payload NaN reads back as the plain quiet NaN.
        assert bits(row[1]) == (y if y != '7ff0000000000001' else '7ff8000000000000'), (name, row, y)
lines = [json.loads(l) for l in open('n.jsonl', encoding='utf-8')]
assert lines[2] == {'X': None, 'Y': '0x7ff0000000000001', 'T': 'x'}, lines[2]
assert lines[3] == {'X': None, 'Y': None, 'T': 'y'}, lines[3]
assert [struct.pack('>d', l['X']).hex() for l in (lines[0], lines[1])] == ['3fb999999999999a', '7e37e43c8800759c']
assert struct.pack('>d', lines[0]['Y']).hex() == '8000000000000000'
strings = [json.loads(l) for l in open('s.jsonl', encoding='utf-8')]
assert strings[3]['X'] == 'inf' and strings[3]['Y'] == '-inf' and strings[4]['X'] == 'nan', strings
assert strings[2]['X'] is None and strings[2]['Y'] == 'nan', strings[2]
)";
  std::string said;
  EXPECT_TRUE(python(dir, script, "", said)) << said;
}

// A Macintosh file and a PC file whose character values hold every byte
// from 0x80 to 0xFF decode as Python's codecs decode the same bytes; an
// encoding named overrides the form's.
TEST(VtbtoolExportText, EveryHighByteDecodesAsPythonsCodecs) {
  TempDir dir;
  FileDescription described;
  CaseDescription oneCase;
  for (int start = 0x80; start < 0x100; start += 11) {
    std::string value;
    for (int b = start; b < std::min(0x100, start + 11); ++b) value += static_cast<char>(b);
    value += 'x';  // keeps a trailing 0xFF (cp437's no-break space) from looking like padding
    described.names.push_back(characterName("T" + std::to_string(described.names.size())));
    oneCase.texts.push_back(value);
  }
  described.cases = {oneCase};
  writeFile(dir / "MAC.VTB", macBytes(described));
  writeFile(dir / "PC.VTB", pcBytes(described));
  for (const auto& [file, options, out] : {std::tuple{"MAC.VTB", "", "mac.jsonl"},
                                           {"PC.VTB", "", "pc.jsonl"},
                                           {"PC.VTB", "--encoding latin1", "l1.jsonl"},
                                           {"MAC.VTB", "--encoding=CP850", "850.jsonl"},
                                           {"PC.VTB", "--raw", "raw.jsonl"}}) {
    ToolRun run = vtbtool(dir.path, std::string("export --format json ") + options + " -o " + out + " " + file);
    EXPECT_EQ(run.status, 0) << options << run.err;
  }
  const char* script = R"(
import json
data = bytes(range(0x80, 0x100))
c1 = {c: '\ufffd' for c in range(0x80, 0xA0)}  # C1 controls are replaced, raw bytes are not
for name, codec, table in (('mac.jsonl', 'mac_roman', c1), ('pc.jsonl', 'cp437', c1),
                           ('l1.jsonl', 'latin-1', c1), ('850.jsonl', 'cp850', c1), ('raw.jsonl', 'latin-1', {})):
    row = json.loads(open(name, 'rb').read().decode('utf-8', errors='strict'))
    text = ''.join(v[:-1] for v in row.values())
    assert text == data.decode(codec).translate(table), (name, text, data.decode(codec))
)";
  std::string said;
  EXPECT_TRUE(python(dir, script, "", said)) << said;
  // info decodes names and comments the same way.
  FileDescription named;
  named.comments = {"Caf\x8e au lait", "$"};
  named.names = {
      "\x8e"
      "T\x8e"};
  writeFile(dir / "NAMED.VTB", macBytes(named));
  ToolRun info = vtbtool(dir.path, "info NAMED.VTB");
  EXPECT_NE(info.out.find("Café au lait"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("éTé"), std::string::npos) << info.out;
  info = vtbtool(dir.path, "info --json --encoding cp437 NAMED.VTB");
  EXPECT_NE(info.out.find("\"comments\": [\"CafÄ au lait\", \"$\"]"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"encoding\": \"cp437\""), std::string::npos) << info.out;
}

// The header row: padding and the "$" mark taken off, duplicates and
// empty names made unique, a NUL or a control byte never cutting a row;
// --raw-names keeps the names as stored.
TEST(VtbtoolExportNames, HeaderRowNamesAToolCanUse) {
  TempDir dir;
  FileDescription described;
  described.names = {"  AGE",           "DUP", "DUP", "", characterName("CITY"), std::string("A\0B", 3), "C,D",
                     characterName(""), "V4"};
  described.precision = 1;
  described.cases = {{{singleNumber(1), singleNumber(2), singleNumber(3), singleNumber(4), singleNumber(5),
                       singleNumber(6), singleNumber(7)},
                      {"Leeds", "n"}}};
  writeFile(dir / "NAMES.VTB", pcBytes(described));
  ToolRun run = vtbtool(dir.path, "export NAMES.VTB");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "AGE,DUP,DUP_2,V4_2,CITY,A\uFFFDB,\"C,D\",V8,V4\r\n1,2,3,4,Leeds,5,6,n,7\r\n");
  run = vtbtool(dir.path, "export --raw-names --format tsv NAMES.VTB");
  // Names with blanks at an end are quoted, so that readers that trim keep them.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "\"  AGE\"\tDUP\tDUP\t\tCITY    $\tA\uFFFDB\tC,D\t\"        $\"\tV4");
  run = vtbtool(dir.path, "info --json NAMES.VTB");
  EXPECT_NE(run.out.find("{\"name\": \"A\uFFFDB\", \"storedName\": \"A\uFFFDB         \", \"kind\": \"numeric\", "
                         "\"index\": 5}"),
            std::string::npos)
      << run.out;
  // --columns takes the names of the header row, in the order given.
  run = vtbtool(dir.path, "export --columns CITY,DUP_2,V8 NAMES.VTB");
  EXPECT_EQ(run.out, "CITY,DUP_2,V8\r\nLeeds,3,n\r\n");
  run = vtbtool(dir.path, "export --columns AGE,NOPE NAMES.VTB");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vtbtool: NAMES.VTB: unknown column NOPE; the columns are: AGE, DUP, DUP_2, V4_2, CITY, A\uFFFDB, C,D, "
            "V8, V4\n0 exported, 0 skipped, 1 failed, 0 cases\n");
  EXPECT_EQ(run.out, "");
}

// A file of 40 cases of which the last is cut short: each selection gives
// exactly its cases; one that ends before the cut never reads it.
TEST(VtbtoolExportSelections, FirstLastAndBeyondTheLastCase) {
  TempDir dir;
  FileDescription described;
  described.names = {"N", characterName("S")};
  for (int i = 1; i <= 40; ++i) described.cases.push_back({{number(i)}, {"c" + std::to_string(i)}});
  Bytes bytes = pcBytes(described);
  bytes.resize(bytes.size() - 6);  // the trailer and part of case 40
  writeFile(dir / "CUT.VTB", bytes);
  struct Case {
    std::string options;
    std::string rows;  // after the header row
    bool readsTheCut;
  } cases[] = {
      {"--limit 1", "1,c1\n", false},
      {"--offset 0 --limit 0", "", false},
      {"--offset 38 --limit 1", "39,c39\n", false},
      {"--offset 38", "39,c39\n", true},
      {"--offset 39", "", true},
      {"--offset 500 --limit 3", "", true},
      {"--offset 10 --limit 2 --columns S", "c11\nc12\n", false},
  };
  for (const auto& c : cases) {
    // The file by name, standard input that is the file, and a pipe.
    for (const std::string input : {"CUT.VTB", "- <CUT.VTB", "pipe"}) {
      const std::string tool = "'" VTBTOOL_PATH "' export --lf " + c.options + " ";
      const std::string line = "cd '" + dir.str() + "' && " +
                               (input == "pipe" ? "cat CUT.VTB | " + tool + "-" : tool + input) + " >run.out 2>run.err";
      const int status = std::system(line.c_str());
      const std::string out = slurp(dir / "run.out"), err = slurp(dir / "run.err");
      EXPECT_EQ(status, 0) << line << err;
      const std::string header = c.options.find("--columns") != std::string::npos ? "S\n" : "N,S\n";
      EXPECT_EQ(out, header + c.rows) << line;
      EXPECT_EQ(err.find("ends inside a case") != std::string::npos, c.readsTheCut) << line << ": " << err;
    }
  }
  // After the last case asked for, a stream is read no further: an endless
  // one ends the export all the same.
  const std::string endless =
      "cd '" + dir.str() + "' && cat CUT.VTB /dev/zero | timeout 20 '" VTBTOOL_PATH "' export --limit 2 - >endless.out";
  EXPECT_EQ(std::system(endless.c_str()), 0);
  EXPECT_EQ(slurp(dir / "endless.out"), "N,S\r\n1,c1\r\n2,c2\r\n");
}

// One table per file, named after it, each published whole; the codebook
// beside them; a clash of names refused.
TEST(VtbtoolExportFiles, ManyFilesIntoADirectoryWithACodebook) {
  TempDir dir;
  FileDescription one = numbersFile(), two = numbersFile();
  two.names = {"A", "B", characterName("C")};
  fs::create_directory(dir / "sub");
  writeFile(dir / "SURVEY.VTB", macBytes(one));
  writeFile(dir / "other.vtb", pcBytes(two));
  writeFile(dir / "sub" / "SURVEY.VTB", pcBytes(two));
  ToolRun run = vtbtool(dir.path,
                        "export -q --format tsv -o tables/ --codebook tables/book.json SURVEY.VTB other.vtb "
                        "sub/SURVEY.VTB");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vtbtool: sub/SURVEY.VTB: tables/SURVEY.tsv: a file of that name was already written by this run\n");
  EXPECT_EQ(slurp(dir / "tables" / "SURVEY.tsv").substr(0, 9), "X\tY\tT\n0.1");
  EXPECT_EQ(slurp(dir / "tables" / "other.tsv").substr(0, 9), "A\tB\tC\n0.1");
  const char* script = R"(
import json
book = json.load(open('tables/book.json', encoding='utf-8'))
assert [b['file'] for b in book] == ['SURVEY.VTB', 'other.vtb'], book
assert book[0]['form'] == 'mac' and book[0]['encoding'] == 'macroman' and book[1]['encoding'] == 'cp437', book
assert book[0]['wholeCases'] == 5 and book[0]['exportedCases'] == 5 and book[0]['table'] == 'tables/SURVEY.tsv'
assert [v['name'] for v in book[1]['variables']] == ['A', 'B', 'C'] and book[1]['columns'] == ['A', 'B', 'C']
assert book[1]['variables'][2] == {'name': 'C', 'storedName': 'C       $   ', 'kind': 'character', 'index': 2}
)";
  std::string said;
  EXPECT_TRUE(python(dir, script, "", said)) << said;
  // Written again: nothing is replaced without --force.
  run = vtbtool(dir.path, "export --format tsv -o tables SURVEY.VTB");
  EXPECT_EQ(run.err,
            "vtbtool: tables/SURVEY.tsv: exists (use --force to replace it, or --skip-existing to keep it)\n"
            "0 exported, 0 skipped, 1 failed, 0 cases\n");
  for (const auto& entry : fs::recursive_directory_iterator(dir.path))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vtbtool")) << entry.path();
}

// Standard input and pipes are read as streams: through cat and through
// gzip -dc, info, export and convert give the bytes the file gives them,
// a file cut inside a case included.
TEST(VtbtoolStreams, APipeGivesWhatTheFileGives) {
  TempDir dir;
  FileDescription described = numbersFile();
  for (int i = 0; i < 3000; ++i) described.cases.push_back(described.cases[static_cast<std::size_t>(i % 5)]);
  writeFile(dir / "S.VTB", macBytes(described));
  Bytes cut = pcBytes(described);
  cut.resize(cut.size() - 9);
  writeFile(dir / "CUT.VTB", cut);
  ASSERT_EQ(std::system(("cd '" + dir.str() + "' && gzip -k S.VTB && gzip -k CUT.VTB").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string file : {"S.VTB", "CUT.VTB"}) {
    for (const std::string command :
         {"info", "info --json", "export", "export --format json --threads 3", "convert -o -"}) {
      ToolRun direct = vtbtool(dir.path, command + " " + file);
      auto piped = [&](const std::string& feed) {
        const std::string line =
            "cd '" + dir.str() + "' && " + feed + " | '" VTBTOOL_PATH "' " + command + " - >piped.out 2>piped.err";
        ToolRun run;
        run.status = WEXITSTATUS(std::system(line.c_str()));
        run.out = slurp(dir / "piped.out");
        run.err = slurp(dir / "piped.err");
        return run;
      };
      for (const std::string& feed :
           {"cat " + file, "gzip -dc " + file + ".gz", "(cat " + file + " >fifo &) && cat fifo"}) {
        ToolRun run = piped(feed);
        EXPECT_EQ(run.status, direct.status) << feed << " | " << command << ": " << run.err;
        std::string expected = direct.out;
        if (command.starts_with("info")) {  // the name shown is "-"
          for (std::size_t at; (at = expected.find(file)) != std::string::npos;) expected.replace(at, file.size(), "-");
        }
        EXPECT_EQ(run.out, expected) << feed << " | " << command;
        std::string err = direct.err;
        // (convert still names standard input "-")
        const std::string input = command.starts_with("convert") ? "-" : "standard input";
        for (std::size_t at; (at = err.find(file + ":")) != std::string::npos;) err.replace(at, file.size(), input);
        EXPECT_EQ(run.err, err) << feed << " | " << command;
      }
    }
  }
  // A named FIFO is a stream too, read once its writer comes.
  const std::string named = "cd '" + dir.str() +
                            "' && (cat S.VTB >fifo &) && '" VTBTOOL_PATH "' export fifo >fifo.csv && '" VTBTOOL_PATH
                            "' export S.VTB >file.csv";
  ASSERT_EQ(std::system(named.c_str()), 0);
  EXPECT_EQ(slurp(dir / "fifo.csv"), slurp(dir / "file.csv"));
}

// However many threads format the rows, the table is the same bytes.
TEST(VtbtoolExportThreads, TheTableDoesNotDependOnTheThreads) {
  TempDir dir;
  FileDescription described;
  for (int i = 0; i < 40; ++i) described.names.push_back("V" + std::to_string(i));
  described.names.push_back(characterName("S"));
  for (int c = 0; c < 4000; ++c) {
    CaseDescription oneCase;
    for (int i = 0; i < 40; ++i) oneCase.numbers.push_back(c % 17 == i ? missingValue() : number(c * 1.1 + i / 3.0));
    oneCase.texts = {"t" + std::to_string(c)};
    described.cases.push_back(oneCase);
  }
  writeFile(dir / "W.VTB", pcBytes(described));
  ToolRun one = vtbtool(dir.path, "export --threads 1 W.VTB");
  ASSERT_EQ(one.status, 0);
  for (const std::string threads : {"2", "7", "64"}) {
    ToolRun many = vtbtool(dir.path, "export --threads " + threads + " W.VTB");
    EXPECT_EQ(many.status, 0);
    EXPECT_TRUE(many.out == one.out) << threads;
  }
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 4001);
}

}  // namespace
}  // namespace tramo::test

namespace tramo::test {
namespace {

// convert --recode-text changes the text bytes, and only those, from one
// code page to the other, keeping the bytes that have no counterpart; the
// plain conversion changes no text byte.
TEST(VtbtoolConvertRecode, OnlyTextChangesAndEachByteAsPythonMapsIt) {
  TempDir dir;
  FileDescription described;
  described.comments = {"Caf\x8e", "$"};
  described.names = {"N\x8e", characterName("T1")};
  CaseDescription first{{number(-1.5)}, {}}, second{{missingValue()}, {"plain"}};
  std::string high;
  for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
  for (std::size_t at = 0; at < high.size(); at += 12) {
    first.texts.push_back(high.substr(at, 12));
    if (at) described.names.push_back(characterName("T" + std::to_string(at / 12 + 1)));
    if (at) second.texts.push_back("x");
  }
  described.cases = {first, second};
  writeFile(dir / "MAC.VTB", macBytes(described));
  ASSERT_EQ(vtbtool(dir.path, "convert -q -o plain MAC.VTB").status, 0);
  EXPECT_EQ(readFile(dir / "plain" / "MAC.VTB"), pcBytes(described));
  ToolRun run = vtbtool(dir.path, "convert --recode-text -o recoded MAC.VTB");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string told = run.err.substr(0, run.err.find('\n'));
  const char* script = R"(
import re, sys
plain = open('plain/MAC.VTB', 'rb').read()
recoded = open('recoded/MAC.VTB', 'rb').read()
assert len(plain) == len(recoded)
changed = 0
for p, r in zip(plain, recoded):
    if p == r:
        continue
    changed += 1
    assert p >= 0x80 and bytes([p]).decode('mac_roman').encode('cp437') == bytes([r]), (hex(p), hex(r))
def counterpart(b):
    try:
        bytes([b]).decode('mac_roman').encode('cp437')
        return True
    except UnicodeEncodeError:
        return False
kept = sum(1 for b in range(0x80, 0x100) if not counterpart(b))
# Every high byte of the values, and the 0x8E of the comment and of the name.
assert changed == sum(1 for b in range(0x80, 0x100) if counterpart(b)) + 2, changed
told = sys.argv[1]
assert told == f'vtbtool: MAC.VTB: text recoded from macroman to cp437: {changed} bytes changed, {kept} without a counterpart kept as they were', told
)";
  std::string said;
  EXPECT_TRUE(python(dir, script, "'" + told + "'", said)) << said;
  // Read as the PC file it now is, the text is what the Macintosh had.
  run = vtbtool(dir.path, "info recoded/MAC.VTB");
  EXPECT_NE(run.out.find("Café"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" Né "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tramo::test

namespace tramo::test {
namespace {

// info --json gives the facts the Python module's read_metadata gives, and
// pandas reads the CSV export to the same values as the module's read.
TEST(VtbtoolInfo, TheFactsOfThePythonModule) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the interpreter would need the sanitizers' runtime preloaded";
#endif
  const fs::path module = fs::path(VTBTOOL_PATH).parent_path() / "python";
  bool built = false;
  if (fs::exists(module))
    for (const auto& entry : fs::directory_iterator(module))
      built = built || (entry.path().filename().string().starts_with("vortab") && entry.path().extension() == ".so");
  if (!built) GTEST_SKIP() << "the vortab module is not built";
  TempDir dir;
  FileDescription described = numbersFile();
  described.names = {" X", "X", characterName("")};
  described.comments = {"Caf\x8e", "$"};
  for (auto& oneCase : described.cases) oneCase.texts = {"\x8e\x9a"};
  writeFile(dir / "M.VTB", macBytes(described));
  writeFile(dir / "P.VTB", pcBytes(described));
  ASSERT_EQ(vtbtool(dir.path, "export -o m.csv M.VTB").status, 0);
  ASSERT_EQ(vtbtool(dir.path, "info --json M.VTB P.VTB", "info.json").status, 0);
  const char* script = R"(
import json, math, sys
sys.path.insert(0, sys.argv[1])
import vortab, pandas
for got in json.load(open('info.json', encoding='utf-8')):
    meta = vortab.read_metadata(got['file'])
    assert got['encoding'] == meta.encoding and got['form'] == meta.form, (got, meta.encoding)
    assert got['comments'] == meta.comments and got['wholeCases'] == meta.case_count
    assert got['variables'] == [{'name': v.name, 'storedName': v.stored_name, 'kind': v.kind, 'index': v.index}
                                for v in meta.variables], got['variables']
data, meta = vortab.read('M.VTB')
table = pandas.read_csv('m.csv', float_precision='round_trip')
assert list(table.columns) == [v.name for v in meta.variables], list(table.columns)
for v in meta.variables:
    mine, theirs = list(table[v.name]), list(data[v.name])
    if v.kind == 'numeric':
        same = [(math.isnan(a) and math.isnan(b)) or a == b and math.copysign(1, a) == math.copysign(1, b)
                for a, b in zip(mine, theirs)]
        assert all(same), (v.name, mine, theirs)
    else:
        assert mine == theirs, (v.name, mine, theirs)
)";
  std::string said;
  EXPECT_TRUE(python(dir, script, "'" + module.string() + "'", said)) << said;
}

// On a terminal standard error gets a progress bar, and -q silences it.
TEST(VtbtoolExport, AProgressBarOnATerminal) {
  TempDir dir;
  FileDescription described = numbersFile();
  writeFile(dir / "S.VTB", macBytes(described));
  auto transcript = [&](const std::string& options) {
    const std::string line = "cd '" + dir.str() + "' && script -qec \"'" VTBTOOL_PATH "' export " + options +
                             " --force -o t.csv S.VTB\" /dev/null";
    std::string text;
    if (std::FILE* pipe = ::popen(line.c_str(), "r")) {
      char chunk[4096];
      for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, got);
      ::pclose(pipe);
    }
    return text;
  };
  const std::string shown = transcript("");
  EXPECT_NE(shown.find("\rS.VTB                ["), std::string::npos) << shown;
  EXPECT_NE(shown.find("%\r"), std::string::npos) << shown;
  EXPECT_EQ(transcript("-q").find('%'), std::string::npos);
}

}  // namespace
}  // namespace tramo::test
