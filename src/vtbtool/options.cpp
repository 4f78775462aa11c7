/*
 * Turns one command's words into an Options, or into a message saying what is wrong. parseOptions
 * picks the command's option table, lets getopt_long walk a private copy of the words, stores each
 * option as it comes, and takes what is left as files. Options are checked against each other only
 * after that, so those checks see the whole command line. An option the command's table lacks is
 * refused as unknown and its field keeps its default, which lets the later checks run for every
 * command. getopt keeps its state in globals, so two calls must not overlap.
 */
#include "vtbtool/options.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <charconv>

#include "format/text.h"

namespace tramo {

namespace {

// Values for options without a short form. They start at 256, above any character, because one
// switch handles them together with 'h', 'o', ':' and the other characters getopt_long returns.
enum LongOnly {
  json = 256,
  to,
  format,
  encoding,
  raw,
  rawNames,
  lf,
  na,
  nanAsString,
  exactNan,
  columns,
  column,
  tsvEscapes,
  offset,
  limit,
  codebook,
  threads,
  recodeText,
  jobs,
  skipExisting,
  report,
  dropZeroSectors
};

// In each table a null flag makes getopt_long return the last field, and the all-zero entry marks
// the end; without it the scan would run past the array. A new option needs an entry here and a
// case in parseOptions.
const option infoOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, json},
    {"encoding", required_argument, nullptr, encoding},
    {"raw", no_argument, nullptr, raw},
    {"jobs", required_argument, nullptr, jobs},
    {nullptr, 0, nullptr, 0},
};
const option convertOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"quiet", no_argument, nullptr, 'q'},
    {"to", required_argument, nullptr, to},
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"recode-text", no_argument, nullptr, recodeText},
    {"jobs", required_argument, nullptr, jobs},
    {"skip-existing", no_argument, nullptr, skipExisting},
    {nullptr, 0, nullptr, 0},
};
const option salvageOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"quiet", no_argument, nullptr, 'q'},
    {"to", required_argument, nullptr, to},
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"report", required_argument, nullptr, report},
    {"drop-zero-sectors", no_argument, nullptr, dropZeroSectors},
    {nullptr, 0, nullptr, 0},
};
// --column and --columns, like --raw and --raw-names, can stand side by side because getopt_long
// prefers an exact name to an abbreviation.
const option exportOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"quiet", no_argument, nullptr, 'q'},
    {"format", required_argument, nullptr, format},
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"encoding", required_argument, nullptr, encoding},
    {"raw", no_argument, nullptr, raw},
    {"raw-names", no_argument, nullptr, rawNames},
    {"lf", no_argument, nullptr, lf},
    {"na", required_argument, nullptr, na},
    {"nan-as-string", no_argument, nullptr, nanAsString},
    {"exact-nan", no_argument, nullptr, exactNan},
    {"columns", required_argument, nullptr, columns},
    {"column", required_argument, nullptr, column},
    {"tsv-escapes", no_argument, nullptr, tsvEscapes},
    {"offset", required_argument, nullptr, offset},
    {"limit", required_argument, nullptr, limit},
    {"codebook", required_argument, nullptr, codebook},
    {"threads", required_argument, nullptr, threads},
    {"jobs", required_argument, nullptr, jobs},
    {"skip-existing", no_argument, nullptr, skipExisting},
    {nullptr, 0, nullptr, 0},
};

// Serves both as the start of each message and as the word in argv[0], which getopt_long skips.
const char* commandName(Command command) {
  switch (command) {
    case Command::info:
      return "info";
    case Command::convert:
      return "convert";
    case Command::exportTable:
      return "export";
    case Command::salvage:
      return "salvage";
  }
  return "";
}

// A count: digits only, no sign, no blank.
bool readCount(const char* text, std::int64_t& count) {
  const char* end = text + std::char_traits<char>::length(text);
  auto [stop, ec] = std::from_chars(text, end, count);
  // Comparing stop with end refuses trailing text such as "12x", and ec refuses an empty text and
  // a number too large for 64 bits, such as 9223372036854775808.
  return ec == std::errc() && stop == end && count >= 0 && *text != '\0' && *text != '+';
}

}  // namespace

// Expects `options` with its defaults: columns and files are appended to, and --raw fills in
// encoding. On an error it returns at once, and what was read so far stays in `options`.
std::string parseOptions(Command command, const std::vector<std::string>& args, Options& options) {
  const std::string prefix = std::string(commandName(command)) + ": ";
  const option* table = command == Command::info      ? infoOptions
                        : command == Command::convert ? convertOptions
                        : command == Command::salvage ? salvageOptions
                                                      : exportOptions;
  // ":" first: a missing value is told apart from an unknown option.
  const char* shortOptions = command == Command::info ? ":hq" : ":hqo:f";
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(commandName(command));
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Taken only once `words` is complete: the pointers lead into its strings, and a later push_back
  // could move them. getopt_long reorders the pointers, not the caller's args.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  optind = 0;  // a fresh scan (GNU)
  // Keeps getopt from printing messages of its own; the caller gets the words as the return value
  // instead.
  opterr = 0;
  for (;;) {
    int c = getopt_long(argc, argv.data(), shortOptions, table, nullptr);
    if (c == -1) break;
    // optind already stands past a long option that failed, so that option is the word before it.
    // After a good option with a separate value this is the value instead, which does no harm, as
    // only the error cases below read it.
    std::string word = argv[static_cast<std::size_t>(optind - 1)];
    std::int64_t count = 0;
    switch (c) {
      case 'h':
        options.help = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'f':
        options.force = true;
        break;
      case 'o':
        options.output = optarg;
        break;
      case json:
        options.json = true;
        break;
      case to:
        if (strcasecmp(optarg, "pc") == 0)
          options.target = FileVariant::pc;
        else if (strcasecmp(optarg, "mac") == 0)
          options.target = FileVariant::mac;
        else
          return prefix + "--to takes pc or mac, not " + optarg;
        break;
      case format:
        if (strcasecmp(optarg, "csv") == 0)
          options.format = TableFormat::csv;
        else if (strcasecmp(optarg, "tsv") == 0)
          options.format = TableFormat::tsv;
        else if (strcasecmp(optarg, "json") == 0 || strcasecmp(optarg, "jsonl") == 0)
          options.format = TableFormat::jsonLines;
        else if (auto stat = statFormatNamed(optarg))
          options.statFormat = stat;
        else
          return prefix + "--format takes csv, tsv, json, dta, sav, zsav, por or xpt, not " + optarg;
        break;
      case encoding:
        // The raw encoding's name is let through beside those iconvNameOf knows, since it is the
        // value --raw itself stands for. The name is stored as typed, not in iconv's spelling.
        if (strcasecmp(optarg, std::string(rawEncoding).c_str()) != 0 && !iconvNameOf(optarg))
          return prefix + "unknown encoding " + optarg + "; known: " + knownEncodings();
        options.encoding = optarg;
        break;
      case raw:
        options.raw = true;
        break;
      case rawNames:
        options.rawNames = true;
        break;
      case lf:
        options.lf = true;
        break;
      case na:
        options.na = optarg;
        break;
      case nanAsString:
        options.nanAsString = true;
        break;
      case exactNan:
        options.exactNan = true;
        break;
      case columns:
      case column: {
        // --columns A,B for simple names; --column NAME takes any name as it is.
        std::vector<std::string> names;
        std::string list = optarg;
        if (c == column) {
          if (list.empty()) return prefix + "--column needs a name";
          names.push_back(list);
        } else {
          // "A,B" gives A from 0 to the comma at 1, then B from 2 to the end. An empty list, a
          // doubled comma and a comma at the end each yield an empty name and are refused.
          for (std::size_t start = 0;;) {
            std::size_t comma = list.find(',', start);
            names.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (names.back().empty())
              return prefix + "--columns holds an empty name (--column NAME takes a name with a comma)";
            if (comma == std::string::npos) break;
            start = comma + 1;
          }
        }
        // Both options add to one list, so --columns A,B --column C asks for A, B, C in that
        // order. The optional stays unset when neither is given, which differs from an empty list.
        if (!options.columns) options.columns.emplace();
        for (auto& name : names) {
          // Names are compared exactly, case included, and across all the options given so far.
          // Whether a file has such a column is not known here.
          if (std::find(options.columns->begin(), options.columns->end(), name) != options.columns->end())
            return prefix + "column " + name + " is asked for twice";
          options.columns->push_back(std::move(name));
        }
        break;
      }
      case tsvEscapes:
        options.tsvEscapes = true;
        break;
      case offset:
        if (!readCount(optarg, count)) return prefix + "--offset takes a count of cases, not " + optarg;
        options.offset = count;
        break;
      case limit:
        if (!readCount(optarg, count)) return prefix + "--limit takes a count of cases, not " + optarg;
        // 0 is a valid limit and differs from none given, because the field is optional.
        options.limit = count;
        break;
      case codebook:
        options.codebook = optarg;
        break;
      case threads:
        // 0 is refused because it is the default that stands for one thread per core; a nonzero
        // value thus shows that the option was given. The upper bound also makes the cast to int
        // fit.
        if (!readCount(optarg, count) || count < 1 || count > 256)
          return prefix + "--threads takes a number from 1 to 256, not " + optarg;
        options.threads = static_cast<int>(count);
        break;
      case recodeText:
        options.recodeText = true;
        break;
      case skipExisting:
        options.skipExisting = true;
        break;
      case jobs:
        // Unlike --threads, 0 may be given here; readCount has already refused negative numbers.
        if (!readCount(optarg, count) || count > 1024)
          return prefix + "--jobs takes a number from 0 (one per core) to 1024, not " + optarg;
        options.jobs = static_cast<int>(count);
        break;
      case report:
        options.report = optarg;
        break;
      case dropZeroSectors:
        options.dropZeroSectors = true;
        break;
      // Returned instead of '?' because the short options begin with a colon. The option is then
      // the last word, as nothing was left to take as its value.
      case ':':
        return prefix + word.substr(0, word.find('=')) + " needs a value";
      default:
        if (word.starts_with("--")) {
          // getopt names the long option in optopt when it got a value it takes none of.
          std::string name = word.substr(0, word.find('='));
          // So --json=1 to info gives "--json takes no value", while --bogus=1, which matches no
          // entry and leaves optopt 0, gives "unknown option --bogus".
          return prefix + (optopt != 0 ? name + " takes no value" : "unknown option " + name);
        }
        // An unknown short option sits inside its word ("-x" of "-qx").
        return prefix + "unknown option -" + static_cast<char>(optopt);
    }
  }
  // getopt_long has moved the words that are not options behind the others, in the order given, so
  // files may stand between options. Words after "--" end up here too, even those starting with a
  // dash.
  for (int i = optind; i < argc; ++i) options.files.push_back(argv[static_cast<std::size_t>(i)]);
  if (options.skipExisting && options.force)
    return prefix + "--skip-existing keeps existing outputs and --force replaces them; give one of them";
  if (options.raw && options.encoding) return prefix + "--raw and --encoding exclude each other";
  if (options.statFormat) {
    // The first option that does not fit is the one named. Most are recognised by differing from
    // their default, so --jobs 1 and an empty --na pass as if not given.
    const char* tableOnly = options.raw           ? "--raw"
                            : options.rawNames    ? "--raw-names"
                            : options.lf          ? "--lf"
                            : !options.na.empty() ? "--na"
                            : options.nanAsString ? "--nan-as-string"
                            : options.exactNan    ? "--exact-nan"
                            : options.codebook    ? "--codebook"
                            : options.threads     ? "--threads"
                            : options.jobs != 1   ? "--jobs"
                                                  : nullptr;
    if (tableOnly) return prefix + tableOnly + " is for the text formats (csv, tsv, json)";
  }
  // Must come after the check that --raw and --encoding exclude each other, or --raw alone would
  // fail it. From here on, encoding alone tells how text is decoded.
  if (options.raw) options.encoding = std::string(rawEncoding);
  if (options.format != TableFormat::csv && options.lf)
    return prefix + "--lf is for CSV; JSON Lines and TSV end lines with LF";
  if (options.format != TableFormat::jsonLines && options.nanAsString)
    return prefix + "--nan-as-string is for --format json";
  if (options.format != TableFormat::jsonLines && options.exactNan)
    return prefix + "--exact-nan: NaN payloads are kept only in JSON Lines (--format json)";
  // Also catches --tsv-escapes with --format dta, which the list for statistics formats leaves
  // out: options.format is then still csv.
  if (options.format != TableFormat::tsv && options.tsvEscapes) return prefix + "--tsv-escapes is for --format tsv";
  if (command == Command::salvage)
    for (const auto& file : options.files)
      if (file == "-") return prefix + "standard input has no name to give its salvage; name the file";
  // An output that was not given also differs from "-", so convert takes standard input only with
  // -o -. Salvage above refuses it whatever the output.
  if (command == Command::convert && options.output != "-")
    for (const auto& file : options.files)
      if (file == "-") return prefix + "standard input has no name to give its conversion; use -o -";
  return {};
}

}  // namespace tramo
