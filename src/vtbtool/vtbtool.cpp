/*
 * Turns a command line into a run of one of four commands and an exit status. The first word picks
 * the command, its help and its usage line; the words after it are parsed into Options, which the
 * command then receives together with a Tool. That Tool carries the output, the error stream, the
 * usage line and the quiet flag through the whole run. The help texts come from tables laid out in
 * columns, and standard output is flushed and checked once, after the command has returned.
 */
#include "vtbtool/vtbtool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "vtbtool/commands.h"
#include "vtbtool/stop.h"

namespace tramo {

namespace {

// Each usage line serves three places: the general usage text, the command's own help, and
// tool.usage for usage errors. The word \"usage:\" is therefore left out here and added where the
// line is used.
const char* const infoUsage = "vtbtool info [--json] [--encoding NAME|--raw] [--jobs N] FILE...";
const char* const convertUsage =
    "vtbtool convert [--to pc|mac] [--recode-text] [-o DIR|-] [-f|--skip-existing] [-q] [--jobs N] FILE...";
const char* const salvageUsage =
    "vtbtool salvage [--to pc|mac] [-o DIR] [--report FILE.json] [--drop-zero-sectors] [-f] [-q] FILE...";
const char* const exportUsage =
    "vtbtool export [--format csv|tsv|json|dta|sav|zsav|por|xpt] [OPTIONS] [-o OUT|DIR/|-] [-f|--skip-existing] "
    "FILE...";

// One option of a command's help: its spelling and what it does, in lines.
struct HelpOption {
  // Printed as it stands, leading spaces included: an option without a short form starts with four
  // spaces, so that its long name lines up with those after \"-q, \".
  const char* option;
  // Each element becomes one line of the help. Nothing wraps the text later, so a long description
  // has to be split here by hand.
  std::vector<const char*> text;
};

const std::vector<HelpOption> infoOptions = {
    {"    --json", {"the same as one JSON array, a failed file included"}},
    {"    --encoding NAME",
     {"decode names and comments as NAME: cp437, macroman,", "cp850, latin1, cp1252, utf-8 (default: by the form)"}},
    {"    --raw", {"the bytes as stored"}},
    {"    --jobs N", {"read N files at once, printed in their order", "(0: one per core; default: 1)"}},
    {"-q, --quiet", {"no warnings"}},
    {"-h, --help", {"this help"}},
};

const std::vector<HelpOption> convertOptions = {
    {"    --to pc|mac",
     {"the target form: a file in the other form is read as", "that form; one already in the target form is skipped"}},
    {"    --recode-text",
     {"recode text from the source form's code page to the", "target's (Mac OS Roman <-> code page 437)"}},
    {"-o, --output DIR",
     {"write into DIR (made with its parents when missing;", "default: the current directory); - writes the one",
      "FILE to standard output, and FILE - (standard input)", "needs -o -"}},
    {"-f, --force", {"replace existing files"}},
    {"    --skip-existing",
     {"leave an output that exists alone and count its FILE", "as done, unread (to resume a batch)"}},
    {"    --jobs N",
     {"convert N files at once, messages in the files'", "order, one progress line (0: one per core;", "default: 1)"}},
    {"-q, --quiet", {"no progress bar, no notices, no summary"}},
    {"-h, --help", {"this help"}},
};

// The longest spelling, --drop-zero-sectors with its four spaces, is 23 characters, so the texts
// start further right here than in the other commands' help, where the longest has 19.
const std::vector<HelpOption> salvageOptions = {
    {"    --to pc|mac", {"the output's form (default: the source's)"}},
    {"-o, --output DIR", {"write into DIR (made with its parents when missing;", "default: the current directory)"}},
    {"    --report FILE", {"the report of every FILE as JSON into FILE"}},
    {"    --drop-zero-sectors",
     {"drop the cases of a Macintosh-form file that whole", "512-byte sectors of zeros touch (kept by default)"}},
    {"-f, --force", {"replace existing files"}},
    {"-q, --quiet", {"no report on standard error, only failures"}},
    {"-h, --help", {"this help"}},
};

const std::vector<HelpOption> exportOptions = {
    {"    --format F",
     {"csv (RFC 4180, CRLF), tsv (quoted where needed, LF)", "or json (JSON Lines); dta (Stata), sav, zsav, por",
      "(SPSS) or xpt (SAS transport), which take the", "options encoding, columns, column, offset and limit"}},
    {"    --lf", {"CSV with LF line ends"}},
    {"    --tsv-escapes", {"TSV with \\t, \\n, \\r, \\\\ and no quoting, for COPY"}},
    {"    --encoding NAME",
     {"decode text as NAME: cp437, macroman, cp850, latin1,", "cp1252, utf-8 (default: cp437 for PC files,",
      "macroman for Macintosh files)"}},
    {"    --raw", {"text bytes as stored"}},
    {"    --raw-names", {"variable names as stored, not made clean and unique"}},
    {"    --na TEXT", {"a missing value as TEXT (default: an empty field)"}},
    {"    --nan-as-string", {"JSON: NaN and infinities as \"nan\", \"inf\", \"-inf\""}},
    {"    --exact-nan", {"JSON: a NaN with a payload as its bits", "(\"0x7ff0000000000001\")"}},
    {"    --columns A,B", {"these columns, in this order"}},
    {"    --column NAME", {"this column, whatever its name holds (repeatable)"}},
    {"    --offset N", {"skip the first N cases"}},
    {"    --limit N", {"write at most N cases"}},
    {"    --codebook FILE", {"the metadata of each FILE as JSON into FILE"}},
    {"    --threads N", {"format on N threads (default: one per core)"}},
    {"    --jobs N",
     {"with -o DIR/, export N tables at once, messages in the", "files' order; the cores are shared out among them",
      "(0: one per core; default: 1)"}},
    {"-o, --output OUT",
     {"one FILE: the table into the file OUT; into DIR/ (an", "existing directory, or a path ending in /) one",
      "table per FILE (SURVEY.csv for SURVEY.VTB), parents", "made; - or none: standard output, for one FILE"}},
    {"-f, --force", {"replace existing files"}},
    {"    --skip-existing",
     {"leave an output that exists alone and count its FILE", "as done, unread (to resume a batch)"}},
    {"-q, --quiet", {"no progress bar, no warnings, no summary"}},
    {"-h, --help", {"this help"}},
};

// The help of a command: its usage, what it does, and its options with
// their texts in one column.
std::string commandHelp(const char* usageLine, const char* purpose, const std::vector<HelpOption>& options) {
  // The longest spelling sets the column for all texts. For info it is 19 characters, so each text
  // starts after 2 + 19 + 2 = 23 characters: \"-q, --quiet\" has 11 and gets 10 spaces after it,
  // and a continuation line, which has no spelling, gets all 21 after its indent. Taking the
  // maximum first also keeps the padding from going below 2.
  std::size_t width = 0;
  for (const auto& option : options) width = std::max(width, std::string_view(option.option).size());
  std::string help = std::string("usage: ") + usageLine + "\n\n" + purpose + "\n\n";
  for (const auto& option : options) {
    std::string_view spelling = option.option;
    for (std::size_t i = 0; i < option.text.size(); ++i) {
      help += "  ";
      help += i == 0 ? spelling : std::string_view();
      help.append(width + 2 - (i == 0 ? spelling.size() : 0), ' ');
      help += option.text[i];
      help += '\n';
    }
  }
  return help;
}

// Printed directly after usageText, which already ends its last line; the newline at the start
// therefore makes an empty line between the two.
const char* const helpText =
    "\n"
    "Inspect, convert and export the system files of the statistics package,\n"
    "in PC or Macintosh form.\n"
    "\n"
    "  info      form, header values, comments, variables and whole cases of each FILE\n"
    "  convert   translate each FILE into the other form (or the one given)\n"
    "  export    the cases of each FILE as a table: CSV, TSV or JSON Lines, or\n"
    "            a Stata, SPSS or SAS transport file\n"
    "  salvage   unwrap and repair each damaged FILE, keeping every intact case\n"
    "\n"
    "'vtbtool COMMAND --help' lists the options of a command.\n"
    "Exit status: 0 when every file succeeded, 1 when some file failed, 2 for a usage\n"
    "error; a run stopped by a signal ends by that signal.\n";

}  // namespace

// Declared extern in the header, so it stands outside the unnamed namespaces. The later lines are
// indented by seven spaces, the width of \"usage: \", to put the commands under one another.
const std::string usageText = std::string("usage: ") + infoUsage + "\n       " + convertUsage + "\n       " +
                              exportUsage + "\n       " + salvageUsage +
                              "\n       vtbtool COMMAND --help | vtbtool --help | vtbtool --version\n";

namespace {

// Works in a fixed order: the general options, the command word, that command's options, its help,
// and then the run. Whatever ends the work early returns its status from here, and the caller
// still flushes the output.
int runCommand(Tool& tool, const std::vector<std::string>& args) {
  if (args.empty()) return usage(tool, "no command given");
  const std::string& word = args[0];
  // Looked for only as the first word, and any words after it are ignored. After a command word,
  // --help is left to parseOptions and shows that command's options instead.
  if (word == "--help" || word == "-h") {
    putf(tool.out, "%s%s", usageText.c_str(), helpText);
    return exitSuccess;
  }
  if (word == "--version") {
    putf(tool.out, "vtbtool %s\n", TRAMO_VERSION);
    return exitSuccess;
  }
  // Has no value yet: each branch below either sets it or returns, and a new branch must do the
  // same before the switch reads it.
  Command command;
  // Built before it is known to be wanted, because only parsing the options tells whether help was
  // asked for.
  std::string help;
  if (word == "info") {
    command = Command::info;
    help = commandHelp(infoUsage,
                       "Form, header values, comments, variables and whole cases of each FILE\n"
                       "(- is standard input).",
                       infoOptions);
    // Set before the options are parsed, so that a usage error in them finds this command's line
    // in the tool. An unknown command leaves the tool's initial value in place.
    tool.usage = std::string("usage: ") + infoUsage + "\n";
  } else if (word == "convert") {
    command = Command::convert;
    help = commandHelp(convertUsage, "Translate each FILE into the other form, under its own name in DIR.",
                       convertOptions);
    tool.usage = std::string("usage: ") + convertUsage + "\n";
  } else if (word == "export") {
    // The enumerator cannot be called export, which is a C++ keyword.
    command = Command::exportTable;
    help = commandHelp(exportUsage, "The cases of each FILE as a table (- is standard input).", exportOptions);
    tool.usage = std::string("usage: ") + exportUsage + "\n";
  } else if (word == "salvage") {
    command = Command::salvage;
    help = commandHelp(salvageUsage,
                       "Unwrap (MacBinary, BinHex, AppleSingle/AppleDouble), undo text-mode transfer\n"
                       "damage and repair each FILE, writing every case that lies intact in it\n"
                       "into a valid system file under its own name in DIR; say what was lost.",
                       salvageOptions);
    tool.usage = std::string("usage: ") + salvageUsage + "\n";
  } else {
    return usage(tool, "unknown command " + word);
  }
  Options options;
  // Passes on the words after the command. args is not empty here, so begin() + 1 is valid, and a
  // command alone gives an empty list.
  if (std::string wrong = parseOptions(command, {args.begin() + 1, args.end()}, options); !wrong.empty())
    return usage(tool, wrong);
  // Comes after the check for a parse error, so a line that parseOptions rejects gets the usage
  // error and not the help.
  if (options.help) {
    put(tool.out, help);
    return exitSuccess;
  }
  tool.quiet = options.quiet;
  switch (command) {
    case Command::info:
      return runInfo(tool, options);
    case Command::convert:
      return runConvert(tool, options);
    case Command::exportTable:
      return runExport(tool, options);
    case Command::salvage:
      return runSalvage(tool, options);
  }
  // Each case returns, so this is reached only if command holds none of the four values.
  return exitUsage;
}

}  // namespace

int runVtbtool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  Tool tool;
  tool.out.file = out;
  tool.err = err;
  int status = runCommand(tool, args);
  // Buffered output may meet its write error only now, so the flush comes first and runs whatever
  // the status is. After a stopping signal a failed flush is not reported and the status stays as
  // it was.
  if (!flushOutput(tool.out) && stopSignal() == 0) {
    std::fprintf(err, "vtbtool: standard output: %s\n", std::strerror(tool.out.error));
    // Only a success is turned into a failure: info that ended with 0 on a full disk returns 1,
    // while a usage error keeps its 2.
    if (status == exitSuccess) status = exitSomeFileFailed;
  }
  return status;
}

}  // namespace tramo
