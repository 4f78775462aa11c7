// The command lines each command takes, read as getopt_long reads them.

#include "vtbtool/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tramo {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> list;
  for (std::string word; in >> word;) list.push_back(word);
  return list;
}

// The options as one line, for comparing.
std::string summary(const Options& o) {
  std::string text;
  if (o.help) text += "help ";
  if (o.quiet) text += "quiet ";
  if (o.json) text += "json ";
  if (o.force) text += "force ";
  if (o.target) text += o.target == FileVariant::pc ? "to=pc " : "to=mac ";
  if (o.delimiter == '\t') text += "tsv ";
  if (o.output) text += "o=" + *o.output + " ";
  for (const auto& f : o.files) text += "[" + f + "]";
  return text;
}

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
      {Command::exportTable, "--format xls a.vtb", "export: --format takes csv or tsv, not xls"},
      {Command::exportTable, "--fo csv a.vtb", "export: unknown option --fo"},  // --force or --format?
      {Command::exportTable, "-h", "help "},
  };
  for (const auto& c : cases) {
    Options options;
    std::string error = parseOptions(c.command, words(c.line), options);
    EXPECT_EQ(error.empty() ? summary(options) : error, c.parsed) << c.line;
  }
}

}  // namespace
}  // namespace tramo
