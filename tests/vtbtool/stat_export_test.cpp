// vtbtool export --format dta|sav|zsav|por|xpt, read back by the readers of
// each format from Debian: pandas (read_stata, read_sas) and R's haven.
// Files come from the independent builder, in both forms and precisions.

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/mount.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "format/text.h"
#include "read_back.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

// The readers of each format.
std::vector<std::string> readersOf(const std::string& format) {
  // The Stata and SAS transport formats are read by two independent readers, the SPSS ones by
  // haven alone. The pandas list in the first test has to cover the formats named here.
  if (format == "dta" || format == "xpt") return {"pandas", "haven"};
  return {"haven"};
}

// Loops over this list set the order in which files are written, so a failure's trace names the
// first format that broke.
const std::vector<std::string> allFormats = {"dta", "sav", "zsav", "por", "xpt"};

// Reads a field as the reader scripts print it. Missing is exactly "NA"; other text goes to
// strtod, which gives 0 for text that holds no number.
std::optional<double> numberIn(const std::string& field) {
  if (field == "NA") return std::nullopt;
  return std::strtod(field.c_str(), nullptr);
}

// One value of the table of what each format holds: the formats that must
// read it back as missing.
struct ValueCase {
  Value value;
  // What a reader must give back where the format can hold the value. It is not looked at for
  // formats listed as missing, so NaN serves there.
  double number;
  std::string missingIn;  // formats, blank-separated
};

// Writes one column of edge values from a PC and a Mac file to each format, reads the files back,
// and holds row i against cases[i]. A format may turn a value into missing but must not change it
// beyond its own precision.
TEST(VtbtoolStatExport, EveryFormatHoldsWhatItCanAndMakesTheRestMissing) {
  const double nan = std::nan("");
  // The values sit in pairs on either side of a limit. For dta, 0x7FDFFFFFFFFFFFFF is the double
  // just below 2^1023: it is kept, while 2^1023 is missing. For xpt, 2^-260 (about 5.4e-79) lies
  // between 6e-79, kept, and 5e-79, missing; at the top, 8.9e74 is kept and 2^249 (about 9.05e74)
  // is not. For por, 9e18 is kept and 2^63 (about 9.22e18) is not, as 1e-60 is kept and 9e-61 is
  // not.
  const std::vector<ValueCase> cases = {
      {number(1.5), 1.5, ""},
      {number(-0.0), -0.0, ""},
      {number(0.1), 0.1, ""},
      {number(123456789.123456789), 123456789.123456789, ""},
      {number(-7e17), -7e17, ""},
      {number(5e-324), 5e-324, "xpt por"},
      {number(2.2250738585072014e-308), 2.2250738585072014e-308, "xpt por"},
      {number(6e-79), 6e-79, "por"},
      {number(5e-79), 5e-79, "xpt por"},
      {number(0x1p-260), 0x1p-260, "por"},
      {number(1e-60), 1e-60, ""},
      {number(9e-61), 9e-61, "por"},
      {number(8.9e74), 8.9e74, "por"},
      {number(0x1p249), 0x1p249, "xpt por"},
      {number(7.2e75), 7.2e75, "xpt por"},
      {number(-7.3e75), -7.3e75, "xpt por"},
      {number(9e18), 9e18, ""},
      {number(0x1p63), 0x1p63, "por"},
      {number(std::bit_cast<double>(0x7FDFFFFFFFFFFFFFull)), std::bit_cast<double>(0x7FDFFFFFFFFFFFFFull), "xpt por"},
      {number(0x1p1023), 0x1p1023, "dta xpt por"},
      {number(DBL_MAX), DBL_MAX, "dta sav zsav xpt por"},
      {number(-DBL_MAX), -DBL_MAX, "dta sav zsav xpt por"},
      {number(std::nextafter(-DBL_MAX, 0.0)), std::nextafter(-DBL_MAX, 0.0), "dta sav zsav xpt por"},
      {number(-0x1p1023), -0x1p1023, "dta xpt por"},
      {number(-std::bit_cast<double>(0x7FDFFFFFFFFFFFFFull)), -std::bit_cast<double>(0x7FDFFFFFFFFFFFFFull), "xpt por"},
      {number(nan), nan, "dta sav zsav por xpt"},
      {rawValue(0x7FF0000000000001ull), nan, "dta sav zsav por xpt"},
      {number(INFINITY), nan, "dta sav zsav por xpt"},
      {number(-INFINITY), nan, "dta sav zsav por xpt"},
      {missingValue(), nan, "dta sav zsav por xpt"},
  };
  FileDescription described;
  described.names = {"X"};
  // One case per value, so that the row number in a file read back is the index into cases.
  for (const ValueCase& c : cases) described.cases.push_back({{c.value}, {}});
  TempDir dir;
  writeFile(dir / "PC.VTB", pcBytes(described));
  writeFile(dir / "MAC.VTB", macBytes(described));
  std::vector<fs::path> written;
  for (const std::string form : {"PC", "MAC"}) {
    for (const std::string& format : allFormats) {
      SCOPED_TRACE(form + " to " + format);
      // Run without -q, since the count of values made missing is checked on standard error. The 4
      // are the two NaNs and the two infinities; values out of a format's range are not part of
      // that count.
      ToolRun run = vtbtool(dir.path, "export --format " + format + " -o " + form + "." + format + " " + form + ".VTB");
      ASSERT_EQ(run.status, 0) << run.err;
      // The warnings count what became missing; the marker is no warning.
      EXPECT_NE(run.err.find("4 NaNs or infinities were written as missing"), std::string::npos) << run.err;
      written.push_back(dir / (form + "." + format));
    }
  }
  // Keyed by reader, then by the file's full path. Each reader is started once for its whole list
  // of files instead of once per file.
  std::map<std::string, std::map<std::string, ReadBack>> byReader;
  byReader["haven"] = readAll("haven", written);
  // Must list each file that readersOf gives to pandas: the lookup below uses operator[], which
  // would make a default ReadBack for a path that was not read.
  byReader["pandas"] = readAll("pandas", {dir / "PC.dta", dir / "MAC.dta", dir / "PC.xpt", dir / "MAC.xpt"});
  for (const fs::path& file : written) {
    const std::string format = file.extension().string().substr(1);
    for (const std::string& reader : readersOf(format)) {
      SCOPED_TRACE(file.filename().string() + " by " + reader);
      const ReadBack& back = byReader[reader][file.string()];
      ASSERT_TRUE(back.ok) << back.said;
      // Asserted, not expected, because the loop below indexes rows by the case number.
      ASSERT_EQ(back.rows.size(), cases.size()) << back.said;
      for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("value " + std::to_string(i) + ": " + back.rows[i][0]);
        const ValueCase& c = cases[i];
        // Blanks around both the list and the name make this a whole-word search; without them
        // "sav" would be found inside "zsav".
        const bool missing = (" " + c.missingIn + " ").find(" " + format + " ") != std::string::npos;
        std::optional<double> got = numberIn(back.rows[i][0]);
        if (missing) {
          EXPECT_FALSE(got.has_value());
          continue;
        }
        ASSERT_TRUE(got.has_value());
        // pandas 1.5 reads the IBM zero (eight zero bytes, as the file
        // holds it) as 16^-65; haven reads it as zero.
        if (format == "xpt" && reader == "pandas" && c.number == 0) continue;
        // Three strengths of comparison. Bits tell -0.0 from 0.0, which == does not. The portable
        // file's tolerance is relative, so a zero must come back as exactly zero: the bound is
        // then 0.
        if (format == "dta")
          EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(c.number));  // to the bit
        else if (format == "por")
          EXPECT_LE(std::fabs(*got - c.number), 1e-14 * std::fabs(c.number));  // stored as text
        else
          EXPECT_EQ(*got, c.number);  // to the value
      }
    }
  }
}

// Single-precision sources keep their width in a .dta file and are widened in .sav and .xpt. The
// range of the written type therefore decides what is missing: 2^127 is lost in Stata's float but
// is an ordinary double elsewhere.
TEST(VtbtoolStatExport, SinglePrecisionIsStataFloatAndDoublesElsewhere) {
  FileDescription described;
  described.precision = 1;
  described.names = {"F"};
  // 1.7e38f lies just below 2^127 (about 1.7014e38) and must survive in a .dta file; 0x1p127f is
  // the first that does not. 1e-45f rounds to the smallest float above zero, 2^-149. Five of the
  // ten are missing in .dta, and just NAN and INFINITY in the others.
  const std::vector<float> values = {1.5f, -0.0f, 0.1f, 1.7e38f, 0x1p127f, FLT_MAX, -FLT_MAX, 1e-45f, NAN, INFINITY};
  for (float v : values) described.cases.push_back({{singleNumber(v)}, {}});
  TempDir dir;
  writeFile(dir / "PC.VTB", pcBytes(described));
  writeFile(dir / "MAC.VTB", macBytes(described));
  for (const std::string form : {"PC", "MAC"}) {
    for (const std::string& format : {std::string("dta"), std::string("sav"), std::string("xpt")}) {
      SCOPED_TRACE(form + " to " + format);
      ToolRun run =
          vtbtool(dir.path, "export -q --format " + format + " -o " + form + "." + format + " " + form + ".VTB");
      ASSERT_EQ(run.status, 0) << run.err;
      ReadBack back = readBack(format == "sav" ? "haven" : "pandas", dir / (form + "." + format));
      ASSERT_TRUE(back.ok) << back.said;
      ASSERT_EQ(back.rows.size(), values.size());
      // The readers name types their own way: "double" is haven's word and "float64" pandas'. A
      // .dta column that came back as float64 would mean the floats had been widened.
      EXPECT_EQ(back.types[0], format == "dta" ? "float32" : format == "sav" ? "double" : "float64");
      for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(back.rows[i][0]);
        const float v = values[i];
        // Stata's float missing codes begin at 2^127; its floats hold as
        // much below zero.
        const bool missing = !std::isfinite(v) || (format == "dta" && std::fabs(v) >= 0x1p127f);
        std::optional<double> got = numberIn(back.rows[i][0]);
        // Compares presence both ways: a value lost and a missing value read as a number both stop
        // the test before got is dereferenced.
        ASSERT_EQ(got.has_value(), !missing);
        if (!got || (format == "xpt" && v == 0)) continue;  // pandas' IBM zero: as above
        // The reader's text was parsed as a double. A float widened to double and cast back is
        // unchanged, so the cast hides no difference, and the bit comparison also checks the sign
        // of -0.0f.
        if (format == "dta")
          EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(*got)), std::bit_cast<std::uint32_t>(v));
        else
          EXPECT_EQ(*got, static_cast<double>(v));
      }
    }
  }
}

// The UTF-8 of a code point.
std::string utf8(char32_t c) {
  // Covers code points below U+10000, which is enough for the two tables used here; a higher one
  // gives an empty string.
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Five bits in the first byte, six in the second: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 |
    // 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Four bits, then six and six: U+2500 gives 0xE2, 0x94, 0x80.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// What Windows-1252 holds above 0x7F: U+00A0..U+00FF and these.
bool inWindows1252(char32_t c) {
  static const char32_t high[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
                                  0x0160, 0x2039, 0x0152, 0x017D, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                  0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};
  // U+0080..U+009F are neither in the range nor in the list, so those controls count as having no
  // byte.
  return c < 0x80 || (c >= 0xA0 && c <= 0xFF) || std::find(std::begin(high), std::end(high), c) != std::end(high);
}

// The same bytes are stored in both files, and the form alone decides which characters they mean:
// byte 0x80 is U+00C7 in the PC file and U+00C4 in the Mac file. The expected texts are built here
// from tables of the test's own, then compared with what the readers return.
TEST(VtbtoolStatExport, TextIsDecodedByTheFormAndWrittenInEachFormatsEncoding) {
  // Every byte 0x80..0xFF, in eleven values of twelve bytes or fewer, each
  // ending in a letter so that no reader's trimming touches them; and one
  // value with trailing blanks, trimmed as the other exports trim them.
  FileDescription described;
  std::vector<std::string> values;
  // The inner loop advances b. It is an int because a char could not pass 0xFF to end the loop.
  // The 128 bytes make eleven full runs of eleven and a last run of seven, 0xF9..0xFF.
  for (int b = 0x80; b <= 0xFF;) {
    std::string value;
    for (int i = 0; i < 11 && b <= 0xFF; ++i) value += static_cast<char>(b++);
    values.push_back(value + "z");
  }
  values.push_back("Ab  ");
  // Each value is a text variable of its own in a single case, so the row read back is directly
  // the list of texts.
  for (std::size_t i = 0; i < values.size(); ++i) described.names.push_back(characterName("T" + std::to_string(i)));
  described.cases.push_back({{}, values});
  TempDir dir;
  writeFile(dir / "PC.VTB", pcBytes(described));
  writeFile(dir / "MAC.VTB", macBytes(described));
  const std::u32string_view cp437 =
      U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε"
      U"∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
  const std::u32string_view macRoman =
      U"ÄÅÇÉÑÖÜáàâäãåçéèêëíìîïñóòôöõúùûü†°¢£§•¶ß®©™´¨≠ÆØ∞±≤≥¥µ∂∑∏π∫ªºΩæø¿¡¬√ƒ≈∆«»…\u00A0"
      U"ÀÃÕŒœ–—“”‘’÷◊ÿŸ⁄€‹›ﬁﬂ‡·‚„‰ÂÊÁËÈÍÎÏÌÓÔ\uF8FFÒÚÛÙıˆ˜¯˘˙˚¸˝˛ˇ";
  // Keeps table[b - 0x80] in range for each byte, and catches a character dropped from a literal,
  // which would shift those after it.
  ASSERT_EQ(cp437.size(), 128u);
  ASSERT_EQ(macRoman.size(), 128u);
  for (const std::string form : {"PC", "MAC"}) {
    const std::u32string_view table = form == "PC" ? cp437 : macRoman;
    // The text as each format must give it back.
    std::map<std::string, std::vector<std::string>> expected;
    for (const std::string& value : values) {
      std::string unicode, windows, ascii;
      std::string trimmed = value;
      while (trimmed.back() == ' ') trimmed.pop_back();
      // Bytes are taken as unsigned: where char is signed, 0x80 and above would be negative, pass
      // the b < 0x80 test and be taken for ASCII.
      for (unsigned char b : trimmed) {
        const char32_t c = b < 0x80 ? b : table[b - 0x80];
        unicode += utf8(c);
        // A character the encoding lacks becomes one "?", not one per UTF-8 byte. U+2591 is "?" in
        // both narrower encodings; U+00C7 is kept in Windows-1252 and lost in ASCII.
        windows += inWindows1252(c) ? utf8(c) : "?";
        ascii += c < 0x80 ? utf8(c) : "?";
      }
      expected["dta"].push_back(unicode);
      expected["sav"].push_back(unicode);
      expected["zsav"].push_back(unicode);
      expected["xpt"].push_back(windows);
      expected["por"].push_back(ascii);
    }
    for (const std::string format : {"dta", "sav", "zsav", "xpt", "por"}) {
      SCOPED_TRACE(form + " to " + format);
      ToolRun run = vtbtool(dir.path, "export --format " + format + " -o " + form + "." + format + " " + form + ".VTB");
      ASSERT_EQ(run.status, 0) << run.err;
      // The stored texts contain no question mark, so each "?" in the expected texts stands for
      // one replaced character and their number must match the warning's.
      std::int64_t lacking = 0;
      for (const std::string& text : expected[format]) lacking += std::count(text.begin(), text.end(), '?');
      if (lacking > 0) {
        EXPECT_NE(run.err.find(std::to_string(lacking) + " characters of text have no byte in "), std::string::npos)
            << run.err;
      }
      // haven reads the bytes of a transport file as UTF-8; pandas is told.
      // PSPP reads the SPSS files too, and pads their text with blanks.
      std::vector<std::string> readers = {format == "xpt" ? "pandas" : "haven"};
      if (format == "sav" || format == "zsav" || format == "por") readers.push_back("pspp");
      for (const std::string& reader : readers) {
        SCOPED_TRACE(reader);
        ReadBack back = readBack(reader, dir / (form + "." + format));
        ASSERT_TRUE(back.ok) << back.said;
        EXPECT_TRUE(back.warnings.empty()) << back.said;
        ASSERT_EQ(back.rows.size(), 1u) << back.said;
        std::vector<std::string> got;
        // A copy, as the padding is taken off it. Trimming stops at the "T" that the reader
        // scripts put before a text, so back() is not called on an empty field; substr(1) then
        // drops that mark.
        for (std::string field : back.rows[0]) {
          while (reader == "pspp" && field.back() == ' ') field.pop_back();
          got.push_back(field.substr(1));
        }
        EXPECT_EQ(got, expected[format]);
      }
    }
  }
}

// One file whose names collide, are reserved, too long or badly begun goes to each format. The new
// names, the rename warning, the labels that keep the stored names, the file label and the notes
// are then checked together.
TEST(VtbtoolStatExport, NamesFollowEachFormatsRulesAndTheStoredNamesBecomeLabels) {
  FileDescription described;
  described.comments = {"SURVEY OF 2026, THE FIRST COMMENT IS THE FILE LABEL: CUT TO EACH LIMIT .", "SECOND COMMENT",
                        "$"};
  described.names = {"AGE", "BY", "_n", "INCOMETOTAL1", "INCOMETOTAL2", "with", "1ST", characterName("TOWN")};
  described.cases.push_back({{number(1), number(2), number(3), number(4), number(5), number(6), number(7)}, {"Leeds"}});
  TempDir dir;
  writeFile(dir / "S.VTB", pcBytes(described));
  // 72 characters. The cuts at 64 and 40 fall right after "EACH" and "THE", so neither shortened
  // label ends in a blank that a reader might trim.
  const std::string first = "SURVEY OF 2026, THE FIRST COMMENT IS THE FILE LABEL: CUT TO EACH LIMIT .";
  struct Expected {
    std::vector<std::string> names;
    std::string label;
    std::vector<std::string> notes;  // as haven gives them
  };
  // Where names are cut to 8 bytes, both INCOMETOTAL names become INCOMETO; the second gives way
  // as INCOME_2, cut further so that its suffix fits.
  const std::map<std::string, Expected> expected = {
      {"dta", {{"AGE", "BY", "_n_", "INCOMETOTAL1", "INCOMETOTAL2", "with_", "_1ST", "TOWN"}, first, {}}},
      // SPSS names begin with a letter: "V" goes before "_n" and "1ST".
      {"sav",
       {{"AGE", "BY_", "V_n", "INCOMETOTAL1", "INCOMETOTAL2", "with_", "V1ST", "TOWN"},
        first.substr(0, 64),
        {first, "SECOND COMMENT"}}},  // the lone terminator is no note
      {"por", {{"AGE", "BY_", "V_N", "INCOMETO", "INCOME_2", "WITH_", "V1ST", "TOWN"}, "", {}}},
      {"xpt", {{"AGE", "BY", "_N", "INCOMETO", "INCOME_2", "WITH", "_1ST", "TOWN"}, first.substr(0, 40), {}}},
  };
  // In the order of described.names, as renames and labels are matched to it by index.
  const std::vector<std::string> stored = {"AGE", "BY", "_n", "INCOMETOTAL1", "INCOMETOTAL2", "with", "1ST", "TOWN"};
  for (const auto& [format, want] : expected) {
    SCOPED_TRACE(format);
    ToolRun run = vtbtool(dir.path, "export --format " + format + " -o S." + format + " S.VTB");
    ASSERT_EQ(run.status, 0) << run.err;
    // One warning lists every rename, in the order of the variables.
    std::string renames;
    // A change of case alone is not reported for the other formats: "with" written as WITH in .xpt
    // is no rename. Stata tells case apart, so for .dta any difference counts.
    for (std::size_t i = 0; i < stored.size(); ++i)
      if (strcasecmp(stored[i].c_str(), want.names[i].c_str()) != 0 || (format == "dta" && stored[i] != want.names[i]))
        renames += " " + stored[i] + " -> " + want.names[i] + ",";
    if (!renames.empty()) renames.pop_back();
    // The closing line break is part of the searched text, so a warning that lists further names
    // after the expected ones fails.
    EXPECT_NE(
        run.err.find("renamed by the ." + format + " name rules (the stored name is the label):" + renames + "\n"),
        std::string::npos)
        << run.err;
    for (const std::string& reader : readersOf(format)) {
      SCOPED_TRACE(reader);
      ReadBack back = readBack(reader, dir / ("S." + format));
      ASSERT_TRUE(back.ok) << back.said;
      EXPECT_EQ(back.names, want.names);
      // Labels, unlike the warning, compare exactly: "with" stored as WITH still gets its stored
      // name as label.
      for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(back.labels[i], back.names[i] == stored[i] ? "" : stored[i]) << back.names[i];
      if (format != "por") {
        EXPECT_EQ(back.label, want.label);
      }
      if (reader == "haven" && format == "sav") {
        EXPECT_EQ(back.notes, want.notes);
      }
      ASSERT_EQ(back.rows.size(), 1u);
      EXPECT_EQ(back.rows[0].back(), "TLeeds");
    }
  }
}

// Text and numeric variables alternate, so a column shifted by one would come back as the wrong
// type. The checks look at the last two columns of the second row, where a wrong width anywhere
// before them would show: 255 * 1.5 = 382.5 and "t254".
TEST(VtbtoolStatExport, TwoHundredFiftySixVariables) {
  FileDescription described;
  described.precision = 2;
  // Numbers and texts go into separate lists, each in the order of the variables of its kind.
  CaseDescription row;
  for (int i = 0; i < 256; ++i) {
    described.names.push_back(i % 2 ? "N" + std::to_string(i) : characterName("C" + std::to_string(i)));
    if (i % 2)
      row.numbers.push_back(number(i * 1.5));
    else
      row.texts.push_back("t" + std::to_string(i));
  }
  described.cases = {row, row};
  TempDir dir;
  writeFile(dir / "W.VTB", macBytes(described));
  std::vector<fs::path> written;
  for (const std::string& format : allFormats) {
    ToolRun run = vtbtool(dir.path, "export --format " + format + " -o W." + format + " W.VTB");
    ASSERT_EQ(run.status, 0) << run.err;
    written.push_back(dir / ("W." + format));
  }
  std::map<std::string, ReadBack> backs = readAll("haven", written);
  for (const fs::path& file : written) {
    SCOPED_TRACE(file.filename().string());
    const ReadBack& back = backs[file.string()];
    ASSERT_TRUE(back.ok) << back.said;
    ASSERT_EQ(back.names.size(), 256u);
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.names[255], "N255");
    EXPECT_EQ(numberIn(back.rows[1][255]), 255 * 1.5);
    EXPECT_EQ(back.rows[1][254], "Tt254");
  }
}

// The columns are asked for in the reverse of their stored order, so the test shows that --columns
// orders as well as selects.
TEST(VtbtoolStatExport, StreamsAreSpooledAndSelectionsWorkAsForTables) {
  TempDir dir;
  writeFile(dir / "M.VTB", pcBytes(manyCases(50)));
  // Standard input is a pipe: spooled, so that the row count is known
  // before the first row.
  const std::string command = "cd '" + dir.str() +
                              "' && cat M.VTB | '" VTBTOOL_PATH
                              "' export --format dta --offset 10 --limit 3 --columns TOWN,AGE -o S.dta - 2>S.err";
  // Run through the shell for the sake of the pipe. Standard error goes to a file, so that a
  // failure can show what the tool said.
  ASSERT_EQ(std::system(command.c_str()), 0) << slurp(dir / "S.err");
  ReadBack back = readBack("pandas", dir / "S.dta");
  ASSERT_TRUE(back.ok) << back.said;
  EXPECT_EQ(back.names, (std::vector<std::string>{"TOWN", "AGE"}));
  ASSERT_EQ(back.rows.size(), 3u);
  // With an offset of 10 and a limit of 3, the ages must be 10, 11 and 12.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back.rows[static_cast<std::size_t>(i)][0], "TLeeds");
    EXPECT_EQ(numberIn(back.rows[static_cast<std::size_t>(i)][1]), 10.0 + i);
  }
  // A directory gets each file under its own name with the format's extension.
  fs::create_directory(dir / "out");
  ToolRun run = vtbtool(dir.path, "export --format xpt -o out M.VTB");
  ASSERT_EQ(run.status, 0) << run.err;
  back = readBack("pandas", dir / "out" / "M.xpt");
  ASSERT_TRUE(back.ok) << back.said;
  EXPECT_EQ(back.rows.size(), 50u);
}

// Checks the exit status with each refusal: 2 for options that do not go together, 1 for a file or
// column that cannot be exported. The mount comes last because skipping it ends the test, after
// the other checks have run.
TEST(VtbtoolStatExport, RefusalsAndFailuresPublishNothing) {
  TempDir dir;
  // More cases than ReadStat counts: a Mac file of one single-precision
  // variable whose 2^31 cases lie in a hole.
  FileDescription narrow;
  narrow.comments = {"$"};
  narrow.precision = 1;
  narrow.names = {"X"};
  writeFile(dir / "BIG.VTB", macBytes(narrow));
  // 2^31 cases of 4 bytes are 8 GiB in length, but extending the file writes no data. The count is
  // one above the largest signed 32-bit number.
  fs::resize_file(dir / "BIG.VTB", fs::file_size(dir / "BIG.VTB") + 4ull * 2147483648ull);
  ToolRun run = vtbtool(dir.path, "export --format sav -o BIG.sav BIG.VTB");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("BIG.VTB: holds 2147483648 cases; a .sav file is written with at most 2147483647 rows"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir / "BIG.sav"));
  // --limit chooses a part that fits.
  run = vtbtool(dir.path, "export --format sav --offset 2147483000 --limit 5 -o BIG.sav BIG.VTB");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readBack("haven", dir / "BIG.sav").rows.size(), 5u);
  fs::remove(dir / "BIG.VTB");

  // Options that only tables have are refused, not ignored.
  writeFile(dir / "M.VTB", pcBytes(manyCases(10000)));
  run = vtbtool(dir.path, "export --format dta --raw -o M.dta M.VTB");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--raw is for the text formats"), std::string::npos) << run.err;
  run = vtbtool(dir.path, "export --format sav --jobs 2 -o spss/ M.VTB");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--jobs is for the text formats"), std::string::npos) << run.err;
  run = vtbtool(dir.path, "export --format dta --columns NOPE -o M.dta M.VTB");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("unknown column NOPE; the columns are: AGE, INCOME, TOWN"), std::string::npos) << run.err;
  // Covers both runs above that named M.dta, the refused option and the unknown column.
  EXPECT_FALSE(fs::exists(dir / "M.dta"));

  // A full disk: the host's words, exit 1, nothing left in the directory.
  const fs::path small = dir / "small";
  fs::create_directory(small);
  // Mounting needs privileges that a test run may lack, hence a skip and not a failure. The 64k
  // are meant to run out while the 10000 cases are written.
  if (::mount("tramo25", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  run = vtbtool(dir.path, "export --format dta -o small/M.dta M.VTB");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("small/M.dta: No space left on device"), std::string::npos) << run.err;
  // Checks the whole directory and not just M.dta, so a partial file left under a temporary name
  // fails too.
  EXPECT_TRUE(fs::is_empty(small));
  // The checks since the mount are EXPECTs, so that a failure still reaches this call; a directory
  // with a file system mounted on it cannot be removed with the rest of the temporary directory.
  EXPECT_EQ(::umount(small.c_str()), 0);
}

}  // namespace
}  // namespace tramo::test

namespace tramo::test {
namespace {

// The example lines of the manual's block marked for this test, unescaped.
// (docs.examples runs the README's, on an installed build.)
std::vector<std::string> documentedExamples() {
  std::vector<std::string> commands;
  std::ifstream manual(readers.parent_path().parent_path() / "man" / "vtbtool.1.in");
  // The block runs from the marker line to ".fi". Lines that begin with "." are requests and are
  // skipped, so the marker has to be on such a line, or it would be taken for a command itself.
  bool inBlock = false;
  for (std::string line; std::getline(manual, line);) {
    if (line.find("run by tests/vtbtool/stat_export_test.cpp") != std::string::npos) inBlock = true;
    if (!inBlock || line.starts_with(".")) {
      if (line == ".fi") inBlock = false;
      continue;
    }
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Undoes two roff escapes, "\-" to "-" and "\e" to "\"; other backslashes stay as they are.
      // So "\-\-format" becomes "--format".
      if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '-' || line[i + 1] == 'e')) {
        plain += line[i + 1] == '-' ? '-' : '\\';
        ++i;
      } else {
        plain += line[i];
      }
    }
    commands.push_back(plain);
  }
  return commands;
}

TEST(VtbtoolStatExport, TheDocumentedExamplesRunInACopyOfTheExamples) {
  const std::vector<std::string> commands = documentedExamples();
  // Without this, a manual that was not found or a marker that was reworded would give an empty
  // list, and the loop below would pass without running anything.
  ASSERT_GE(commands.size(), 4u);
  TempDir dir;
  // The examples write next to their input, so they run on copies and leave the source directory
  // alone.
  for (const auto& entry : fs::directory_iterator(readers.parent_path().parent_path() / "examples"))
    if (entry.path().extension() == ".VTB") fs::copy_file(entry.path(), dir / entry.path().filename().string());
  const fs::path build = fs::path(VTBTOOL_PATH).parent_path();
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // The build directory goes first in PATH, so the plain command name of the manual finds the
    // tool under test before an installed one. run.out is overwritten by each command and shows
    // just the one that failed.
    const std::string line =
        "cd '" + dir.str() + "' && PATH='" + build.string() + "':\"$PATH\" " + command + " >run.out 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << slurp(dir / "run.out");
  }
  // An exit status of 0 does not prove that a file was written; this looks for one that the
  // examples must have left.
  EXPECT_TRUE(fs::exists(dir / "zspss" / "MACSINGL.zsav"));
}

}  // namespace
}  // namespace tramo::test
