// vtbtool export --format dta|sav|zsav|por|xpt at the formats' limits: the
// names each reserves, text with controls and every printable byte, short
// texts after long ones, numbers at the edges of each range, sources without
// variables or comments, and .zsav files of several blocks. Read back by
// readers that share no code with ReadStat: PSPP for the SPSS files, pandas
// for the Stata and SAS transport files.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <map>

#include "read_back.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

std::optional<double> numberIn(const std::string& field) {
  if (field == "NA") return std::nullopt;
  return std::strtod(field.c_str(), nullptr);
}

std::string readerOf(const std::string& format) { return format == "dta" || format == "xpt" ? "pandas" : "pspp"; }

// A text as read_back_pspp.py prints it.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

TEST(VtbtoolStatLimits, ReservedAndAwkwardNamesAreRespelledForEveryFormatAndItsReader) {
  const std::vector<std::string> stored = {"str1",      "STR12", "str1a", "_N_",        "_ERROR_",   "_all_",
                                           "BY",        "WITH",  "#X",    "$X",         "LONGNAME1", "LONGNAME2",
                                           "_NUMERIC_", "byte",  "_n",    "_TEMPORARY_"};
  const std::map<std::string, std::vector<std::string>> expected = {
      // Stata: "str" and a digit gets "_" before it; its reserved words are
      // told apart by case.
      {"dta",
       {"_str1", "_STR12", "_str1a", "_N_", "_ERROR_", "_all_", "BY", "WITH", "_X", "_X_2", "LONGNAME1", "LONGNAME2",
        "_NUMERIC_", "byte_", "_n_", "_TEMPORARY_"}},
      // SPSS: names begin with a letter ("#" and "$" begin system and
      // scratch names), its reserved words in any case.
      {"sav",
       {"str1", "STR12", "str1a", "V_N_", "V_ERROR_", "V_all_", "BY_", "WITH_", "V#X", "V$X", "LONGNAME1", "LONGNAME2",
        "V_NUMERIC_", "byte", "V_n", "V_TEMPORARY_"}},
      {"zsav",
       {"str1", "STR12", "str1a", "V_N_", "V_ERROR_", "V_all_", "BY_", "WITH_", "V#X", "V$X", "LONGNAME1", "LONGNAME2",
        "V_NUMERIC_", "byte", "V_n", "V_TEMPORARY_"}},
      // Portable: 8 bytes in upper case, and no "#", which its readers
      // take for "$" (so "#X" and "$X" would collide).
      {"por",
       {"STR1", "STR12", "STR1A", "V_N_", "V_ERROR_", "V_ALL_", "BY_", "WITH_", "V_X", "V$X", "LONGNAME", "LONGNA_2",
        "V_NUMERI", "BYTE", "V_N", "V_TEMPOR"}},
      // SAS: its automatic variables and lists get "_" after them, cut to
      // make room within 8 bytes.
      {"xpt",
       {"STR1", "STR12", "STR1A", "_N__", "_ERROR__", "_ALL__", "BY", "WITH", "_X", "_X_2", "LONGNAME", "LONGNA_2",
        "_NUMERIC", "BYTE", "_N", "_TEMPORA"}},
  };
  FileDescription described;
  described.names = stored;
  CaseDescription row;
  for (std::size_t i = 0; i < stored.size(); ++i) row.numbers.push_back(number(static_cast<double>(i)));
  described.cases.push_back(row);
  TempDir dir;
  writeFile(dir / "N.VTB", pcBytes(described));
  for (const auto& [format, names] : expected) {
    SCOPED_TRACE(format);
    ToolRun run = vtbtool(dir.path, "export --format " + format + " -o N." + format + " N.VTB");
    ASSERT_EQ(run.status, 0) << run.err;
    // One warning names every rename; then the summary.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n1 exported, 0 skipped, 0 failed, 1 cases\n")) << run.err;
    EXPECT_NE(run.err.find(" -> " + names[8]), std::string::npos) << run.err;
    ReadBack back = readBack(readerOf(format), dir / ("N." + format));
    ASSERT_TRUE(back.ok) << back.said;
    EXPECT_TRUE(back.warnings.empty()) << back.said;
    EXPECT_EQ(back.names, names);
    ASSERT_EQ(back.labels.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      std::string label = names[i] == stored[i] ? "" : stored[i];
      if (format == "por") std::replace(label.begin(), label.end(), '#', '?');  // as in its texts
      EXPECT_EQ(back.labels[i], label);
    }
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(numberIn(back.rows[0][9]), 9.0);
  }
}

TEST(VtbtoolStatLimits, TextWithControlsAndEveryPrintableByteAndShortAfterLongTextComeBack) {
  // T: every byte 0x20..0x7E in twelves, then TAB, LF and CR inside text,
  // and "#"; S: short texts after long ones.
  std::vector<std::string> texts;
  for (int b = 0x20; b <= 0x7E;) {
    std::string value;
    for (int i = 0; i < 11 && b <= 0x7E; ++i) value += static_cast<char>(b++);
    texts.push_back(value + "z");
  }
  for (const char* value : {"A\tB", "C\nD", "E\rF", "#1 \t\n\rZ"}) texts.push_back(value);
  std::vector<std::string> shorts;
  const std::vector<std::string> cycle = {"ABCDEFGHIJKL", "AB", "", "X", "ABCDEFGHIJK", "Q"};
  for (std::size_t i = 0; i < texts.size(); ++i) shorts.push_back(cycle[i % cycle.size()]);
  // Whole values end the file: pandas counts every blank word of the last
  // 80 bytes of a transport file as padding and drops rows for them.
  for (int i = 0; i < 4; ++i) {
    texts.push_back("LAST TEXT " + std::to_string(i) + "Z");
    shorts.push_back("LAST SHORT " + std::to_string(i));
  }
  FileDescription described;
  described.names = {characterName("T"), characterName("S")};
  for (std::size_t i = 0; i < texts.size(); ++i) described.cases.push_back({{}, {texts[i], shorts[i]}});
  TempDir dir;
  writeFile(dir / "T.VTB", pcBytes(described));
  for (const std::string format : {"dta", "sav", "zsav", "por", "xpt"}) {
    SCOPED_TRACE(format);
    ToolRun run = vtbtool(dir.path, "export --format " + format + " -o T." + format + " T.VTB");
    ASSERT_EQ(run.status, 0) << run.err;
    // A portable file holds neither the controls nor "#": "?", counted.
    std::int64_t lacking = 0;
    std::vector<std::string> want;
    for (const std::string& text : texts) {
      std::string trimmed = text;
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
      if (format == "por")
        for (char& c : trimmed)
          if (c == '\t' || c == '\n' || c == '\r' || c == '#') {
            c = '?';
            ++lacking;
          }
      want.push_back(trimmed);
    }
    if (format == "por") {
      EXPECT_NE(run.err.find(std::to_string(lacking) + " characters of text have no byte in ascii"), std::string::npos)
          << run.err;
    } else {
      EXPECT_EQ(run.err, "1 exported, 0 skipped, 0 failed, " + std::to_string(described.cases.size()) + " cases\n");
    }
    ReadBack back = readBack(readerOf(format), dir / ("T." + format));
    ASSERT_TRUE(back.ok) << back.said;
    EXPECT_TRUE(back.warnings.empty()) << back.said;
    ASSERT_EQ(back.rows.size(), texts.size()) << back.said;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(i);
      std::string got = back.rows[i][0].substr(1), shortGot = back.rows[i][1].substr(1);
      // SPSS pads texts with blanks, which PSPP gives back.
      while (readerOf(format) == "pspp" && !got.empty() && got.back() == ' ') got.pop_back();
      while (readerOf(format) == "pspp" && !shortGot.empty() && shortGot.back() == ' ') shortGot.pop_back();
      EXPECT_EQ(got, escaped(want[i]));
      EXPECT_EQ(shortGot, shorts[i]);
    }
  }
}

TEST(VtbtoolStatLimits, NumbersAtTheEdgesOfEachSpssRangeThroughPspp) {
  struct Edge {
    double value;
    bool missingInSav, missingInPor;
  };
  const double below2to63 = std::nextafter(0x1p63, 0.0);
  const std::vector<Edge> edges = {
      {DBL_MAX, true, true},
      {std::nextafter(DBL_MAX, 0.0), false, true},
      {std::nextafter(-DBL_MAX, 0.0), true, true},  // LOWEST
      {DBL_MIN, false, true},
      {5e-324, false, true},
      {0x1p63, false, true},
      {below2to63, false, false},
      {-below2to63, false, false},
      {9007199254740993.0, false, false},  // 2^53 + 1
      {1e-60, false, false},
      {std::nextafter(1e-60, 0.0), false, true},
      {1.23456789012345e-58, false, false},
      {-0.0, false, false},
      {0.1, false, false},
  };
  FileDescription described;
  described.names = {"X"};
  for (const Edge& edge : edges) described.cases.push_back({{number(edge.value)}, {}});
  TempDir dir;
  writeFile(dir / "E.VTB", pcBytes(described));
  for (const std::string format : {"sav", "zsav", "por"}) {
    SCOPED_TRACE(format);
    ToolRun run = vtbtool(dir.path, "export -q --format " + format + " -o E." + format + " E.VTB");
    ASSERT_EQ(run.status, 0) << run.err;
    ReadBack back = readBack("pspp", dir / ("E." + format));
    ASSERT_TRUE(back.ok) << back.said;
    EXPECT_TRUE(back.warnings.empty()) << back.said;
    ASSERT_EQ(back.rows.size(), edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const Edge& edge = edges[i];
      SCOPED_TRACE(edge.value);
      const std::optional<double> got = numberIn(back.rows[i][0]);
      ASSERT_EQ(!got.has_value(), format == "por" ? edge.missingInPor : edge.missingInSav) << back.rows[i][0];
      if (!got) continue;
      if (format != "por")
        EXPECT_EQ(*got, edge.value);  // PSPP's CSV gives no negative zero
      else if (std::fabs(edge.value) < 1e-58)
        EXPECT_LE(std::fabs(*got - edge.value), 1.4e-14 * std::fabs(edge.value));
      else if (std::fabs(edge.value) >= 1 && std::fabs(edge.value) <= 0x1p53 && edge.value == std::trunc(edge.value))
        EXPECT_EQ(*got, edge.value);
      else
        EXPECT_LE(std::fabs(*got - edge.value), 2.5e-15 * std::fabs(edge.value));  // PSPP's reading included
    }
  }
}

TEST(VtbtoolStatLimits, NoVariablesIsRefusedAndNoCommentGivesNoLabel) {
  TempDir dir;
  FileDescription empty;
  writeFile(dir / "EMPTY.VTB", pcBytes(empty));
  FileDescription lone;  // its one comment is the lone terminator
  lone.comments = {"$"};
  lone.names = {"A"};
  lone.cases.push_back({{number(1)}, {}});
  writeFile(dir / "LONE.VTB", pcBytes(lone));
  for (const std::string format : {"dta", "sav", "zsav", "por", "xpt"}) {
    SCOPED_TRACE(format);
    ToolRun run = vtbtool(dir.path, "export --format " + format + " -o EMPTY." + format + " EMPTY.VTB");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vtbtool: EMPTY.VTB: has no variables; a ." + format +
                           " file needs at least one\n0 exported, 0 skipped, 1 failed, 0 cases\n");
    EXPECT_FALSE(fs::exists(dir / ("EMPTY." + format)));
    run = vtbtool(dir.path, "export --format " + format + " -o LONE." + format + " LONE.VTB");
    ASSERT_EQ(run.status, 0) << run.err;
    ReadBack back = readBack(readerOf(format), dir / ("LONE." + format));
    ASSERT_TRUE(back.ok) << back.said;
    EXPECT_EQ(back.label, "");
    EXPECT_TRUE(back.notes.empty());
  }
}

TEST(VtbtoolStatLimits, LabelsAreCutOnACharacterBoundaryAndTheCutIsWarned) {
  FileDescription described;
  // 39 bytes, then "é": two bytes in UTF-8, one in Windows-1252.
  const std::string first = std::string(39, 'L') + "\x82" + "MORE TEXT";  // cp437 0x82: é
  described.comments = {first, "$"};
  described.names = {"A"};
  described.cases.push_back({{number(1)}, {}});
  TempDir dir;
  writeFile(dir / "L.VTB", pcBytes(described));
  ToolRun run = vtbtool(dir.path, "export --format xpt -o L.xpt L.VTB");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("the file label (the first comment) was cut to 40 bytes"), std::string::npos) << run.err;
  // pandas cannot decode an accented file label: its bytes are looked at.
  EXPECT_NE(slurp(dir / "L.xpt").find(std::string(39, 'L') + "\xE9"), std::string::npos);
  // In UTF-8 "é" takes two bytes: the label stops before it.
  run = vtbtool(dir.path, "export --format xpt --encoding utf-8 -o U.xpt L.VTB");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = slurp(dir / "U.xpt");
  EXPECT_NE(bytes.find(std::string(39, 'L') + " "), std::string::npos);
  EXPECT_EQ(bytes.find("\xC3"), std::string::npos);
}

TEST(VtbtoolStatLimits, ZsavOfSeveralBlocksAndOfNoRowsReadsAsTheSav) {
  // 16 doubles that bytecode cannot shorten, 40000 cases: about 5.2 MB of
  // rows, two zlib blocks of 0x3FF000 bytes.
  FileDescription described;
  for (int i = 0; i < 16; ++i) described.names.push_back("V" + std::to_string(i));
  described.names.push_back(characterName("T"));
  for (int c = 0; c < 40000; ++c) {
    CaseDescription row;
    for (int i = 0; i < 16; ++i) row.numbers.push_back(number(c * 16.0 + i + 0.123456789));
    row.texts.push_back(c % 3 ? "TEXT" + std::to_string(c) : "");
    described.cases.push_back(row);
  }
  TempDir dir;
  writeFile(dir / "Z.VTB", pcBytes(described));
  for (const std::string limit : {"", "--limit 0 ", "--limit 1 "}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(vtbtool(dir.path, "export -q --force --format sav " + limit + "-o Z.sav Z.VTB").status, 0);
    ASSERT_EQ(vtbtool(dir.path, "export -q --force --format zsav " + limit + "-o Z.zsav Z.VTB").status, 0);
    // And through standard output, which is no seekable file.
    // (The redirections the helper appends go to the no-op after it.)
    vtbtool(dir.path, "export -q --format zsav " + limit + "Z.VTB | cat >P.zsav; :");
    EXPECT_TRUE(slurp(dir / "P.zsav") == slurp(dir / "Z.zsav"));
    const std::map<std::string, ReadBack> backs = readAll("pspp", {dir / "Z.sav", dir / "Z.zsav"});
    const ReadBack& sav = backs.at((dir / "Z.sav").string());
    const ReadBack& zsav = backs.at((dir / "Z.zsav").string());
    ASSERT_TRUE(zsav.ok) << zsav.said;
    EXPECT_TRUE(zsav.warnings.empty()) << zsav.said;
    EXPECT_EQ(zsav.rows.size(), limit.empty() ? 40000u : limit == "--limit 0 " ? 0u : 1u);
    EXPECT_EQ(zsav.rows, sav.rows);
    EXPECT_EQ(zsav.names, sav.names);
    if (limit.empty()) {
      EXPECT_LT(fs::file_size(dir / "Z.zsav"), fs::file_size(dir / "Z.sav"));
    }
  }
}

}  // namespace
}  // namespace tramo::test
