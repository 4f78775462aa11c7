// The command lines each command takes, read as getopt_long reads them.

#include "vtbtool/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tramo {
namespace {

// Splits a line at runs of white space, with no shell quoting, so a trailing blank adds nothing
// ("a.vtb -o - " gives three words) and an argument holding a space cannot be written here. An
// empty value can only be given attached, as in "--encoding=". The command's own name is not among
// the words; the test hands it over separately.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> list;
  for (std::string word; in >> word;) list.push_back(word);
  return list;
}

// The options as one line, for comparing.
std::string summary(const Options& o) {
  // Fields are printed in a fixed order, whatever order the line gave them in: "--json a.vtb" and
  // "a.vtb --json" both become "json [a.vtb]". Fields at their default print nothing. Each word
  // ends in a space, which is why the expected text for --help is "help " with the blank kept.
  std::string text;
  if (o.help) text += "help ";
  if (o.quiet) text += "quiet ";
  if (o.json) text += "json ";
  if (o.force) text += "force ";
  // An unset target prints nothing, so a conversion without --to differs from one that asks for
  // either form.
  if (o.target) text += o.target == FileVariant::pc ? "to=pc " : "to=mac ";
  // Only TSV and JSON Lines have a word here; CSV adds nothing, so "--format=csv a.vtb" is
  // expected as "[a.vtb]".
  if (o.format == TableFormat::tsv) text += "tsv ";
  // The same word as for the json flag above, so the text alone does not tell which of the two
  // fields was set.
  if (o.format == TableFormat::jsonLines) text += "json ";
  // --raw shows up here too: its expected text is "encoding=raw", the encoding option under
  // another spelling.
  if (o.encoding) text += "encoding=" + *o.encoding + " ";
  if (o.rawNames) text += "raw-names ";
  if (o.lf) text += "lf ";
  if (!o.na.empty()) text += "na=" + o.na + " ";
  if (o.nanAsString) text += "nan-as-string ";
  if (o.exactNan) text += "exact-nan ";
  if (o.tsvEscapes) text += "tsv-escapes ";
  // One entry for each name, in the order asked for: "--columns=B,A" gives "column=B column=A". A
  // name given by --column keeps its comma, so "--column a,b" stays the single entry "column=a,b".
  if (o.columns)
    for (const auto& c : *o.columns) text += "column=" + c + " ";
  // The offset is a plain number whose zero means no cases skipped, while the limit below is
  // optional, because a limit of zero differs from none. "--offset 0 --limit 0" therefore gives
  // just "limit=0".
  if (o.offset) text += "offset=" + std::to_string(o.offset) + " ";
  if (o.limit) text += "limit=" + std::to_string(*o.limit) + " ";
  if (o.codebook) text += "codebook=" + *o.codebook + " ";
  // Zero can stand for "not given" because "--threads 0" is refused as outside 1 to 256.
  if (o.threads) text += "threads=" + std::to_string(o.threads) + " ";
  if (o.recodeText) text += "recode-text ";
  if (o.output) text += "o=" + *o.output + " ";
  // The brackets keep file names apart from each other and from options: "-- -x.vtb --json" gives
  // "[-x.vtb][--json]", showing that both words after "--" were taken as files.
  for (const auto& f : o.files) text += "[" + f + "]";
  return text;
}

// Each row is checked against one string, either the summary of the parsed options or the exact
// error text. In "-qfo out a.vtb" the cluster sets quiet and force, and its last letter takes the
// next word as its value.
TEST(VtbtoolOptions, EachCommandReadsItsLine) {
  struct Case {
    Command command;
    std::string line;
    std::string parsed;  // or the error
  } cases[] = {
      {Command::info, "--json a.vtb b.vtb", "json [a.vtb][b.vtb]"},
      {Command::info, "a.vtb --json", "json [a.vtb]"},
      {Command::info, "-- -x.vtb --json", "[-x.vtb][--json]"},
      {Command::info, "- a.vtb", "[-][a.vtb]"},
      {Command::info, "--xml a.vtb", "info: unknown option --xml"},
      {Command::info, "--json=yes a.vtb", "info: --json takes no value"},
      {Command::info, "-x.vtb", "info: unknown option -x"},
      {Command::info, "-o out a.vtb", "info: unknown option -o"},
      {Command::convert, "--to PC -oout a.vtb", "to=pc o=out [a.vtb]"},
      {Command::convert, "--to=Mac -o out -f -q a.vtb", "quiet force to=mac o=out [a.vtb]"},
      {Command::convert, "--output=out --force a.vtb", "force o=out [a.vtb]"},
      {Command::convert, "-qfo out a.vtb", "quiet force o=out [a.vtb]"},
      {Command::convert, "a.vtb -o - ", "o=- [a.vtb]"},
      {Command::convert, "--to xyz a.vtb", "convert: --to takes pc or mac, not xyz"},
      {Command::convert, "a.vtb -o", "convert: -o needs a value"},
      {Command::convert, "a.vtb --to", "convert: --to needs a value"},
      {Command::convert, "--help", "help "},
      {Command::convert, "--json a.vtb", "convert: unknown option --json"},
      {Command::exportTable, "--format TSV -o t.tsv a.vtb", "tsv o=t.tsv [a.vtb]"},
      {Command::exportTable, "--format=csv a.vtb", "[a.vtb]"},
      {Command::exportTable, "--format xls a.vtb",
       "export: --format takes csv, tsv, json, dta, sav, zsav, por or xpt, not xls"},
      {Command::exportTable, "--format JSON --nan-as-string --exact-nan a.vtb", "json nan-as-string exact-nan [a.vtb]"},
      {Command::exportTable, "--encoding MacRoman --raw-names --lf --na NA a.vtb",
       "encoding=MacRoman raw-names lf na=NA [a.vtb]"},
      {Command::exportTable, "--raw a.vtb", "encoding=raw [a.vtb]"},
      {Command::exportTable, "--columns=B,A --offset 0 --limit 0 a.vtb", "column=B column=A limit=0 [a.vtb]"},
      {Command::exportTable, "--offset 7 --limit=2 --threads 3 --codebook c.json -o d a b",
       "offset=7 limit=2 codebook=c.json threads=3 o=d [a][b]"},
      {Command::convert, "--recode-text -o - a.vtb", "recode-text o=- [a.vtb]"},
      {Command::info, "--encoding cp850 a.vtb", "encoding=cp850 [a.vtb]"},
      // What is wrong, for each kind of mistake.
      {Command::exportTable, "--encoding klingon a.vtb",
       "export: unknown encoding klingon; known: cp437, macroman, cp850, latin1, cp1252, utf-8, raw"},
      {Command::info, "--encoding= a.vtb",
       "info: unknown encoding ; known: cp437, macroman, cp850, latin1, cp1252, utf-8, raw"},
      {Command::exportTable, "--raw --encoding cp437 a.vtb", "export: --raw and --encoding exclude each other"},
      {Command::exportTable, "--format tsv --lf a.vtb",
       "export: --lf is for CSV; JSON Lines and TSV end lines with LF"},
      {Command::exportTable, "--nan-as-string a.vtb", "export: --nan-as-string is for --format json"},
      {Command::exportTable, "--columns A,,B a.vtb",
       "export: --columns holds an empty name (--column NAME takes a name with a comma)"},
      {Command::exportTable, "--columns= a.vtb",
       "export: --columns holds an empty name (--column NAME takes a name with a comma)"},
      {Command::exportTable, "--columns A,B --column B a.vtb", "export: column B is asked for twice"},
      {Command::exportTable, "--column=A,B --columns C --column A,B a.vtb", "export: column A,B is asked for twice"},
      {Command::exportTable, "--column a,b --column=x --columns c a.vtb", "column=a,b column=x column=c [a.vtb]"},
      {Command::exportTable, "--column= a.vtb", "export: --column needs a name"},
      {Command::exportTable, "--exact-nan a.vtb",
       "export: --exact-nan: NaN payloads are kept only in JSON Lines (--format json)"},
      {Command::exportTable, "--format tsv --exact-nan a.vtb",
       "export: --exact-nan: NaN payloads are kept only in JSON Lines (--format json)"},
      {Command::exportTable, "--format tsv --tsv-escapes a.vtb", "tsv tsv-escapes [a.vtb]"},
      {Command::exportTable, "--tsv-escapes a.vtb", "export: --tsv-escapes is for --format tsv"},
      {Command::exportTable, "--offset -1 a.vtb", "export: --offset takes a count of cases, not -1"},
      {Command::exportTable, "--offset 1x a.vtb", "export: --offset takes a count of cases, not 1x"},
      {Command::exportTable, "--limit +3 a.vtb", "export: --limit takes a count of cases, not +3"},
      {Command::exportTable, "--limit 99999999999999999999 a.vtb",
       "export: --limit takes a count of cases, not 99999999999999999999"},
      {Command::exportTable, "--threads 0 a.vtb", "export: --threads takes a number from 1 to 256, not 0"},
      {Command::exportTable, "a.vtb --na", "export: --na needs a value"},
      {Command::exportTable, "--raw=yes a.vtb", "export: --raw takes no value"},
      {Command::convert, "--raw a.vtb", "convert: unknown option --raw"},
      {Command::convert, "-", "convert: standard input has no name to give its conversion; use -o -"},
      {Command::convert, "-o out a.vtb -", "convert: standard input has no name to give its conversion; use -o -"},
      {Command::convert, "-o - -", "o=- [-]"},
      {Command::exportTable, "--fo csv a.vtb", "export: unknown option --fo"},  // --force or --format?
      {Command::exportTable, "-h", "help "},
  };
  // Options are made anew for every row, so a column or file from one line cannot show up in the
  // next.
  for (const auto& c : cases) {
    Options options;
    std::string error = parseOptions(c.command, words(c.line), options);
    // An empty error means the line was accepted. After an error the options are not looked at, so
    // the table says nothing about what a refused line leaves in them. A mismatch prints its line
    // and the loop goes on to the remaining rows.
    EXPECT_EQ(error.empty() ? summary(options) : error, c.parsed) << c.line;
  }
}

}  // namespace
}  // namespace tramo
