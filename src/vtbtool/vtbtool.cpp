#include "vtbtool/vtbtool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>

#include "format/system_file.h"
#include "format/translate_file.h"
#include "platform/cp437.h"
#include "platform/dos.h"

namespace tramo {

namespace {

namespace fs = std::filesystem;

const char* const usageText =
    "usage: vtbtool info [--json] FILE...\n"
    "       vtbtool convert [--to pc|mac] [-o DIR] [--force] FILE...\n"
    "       vtbtool export [--format csv|tsv] [-o OUT] FILE\n"
    "       vtbtool --help | --version\n";

const char* const helpText =
    "\n"
    "Inspect, convert and export the system files of the statistics package,\n"
    "in PC or Macintosh form.\n"
    "\n"
    "  info      form, header values, comments, variables and whole cases of each FILE\n"
    "            --json       the same as JSON\n"
    "  convert   translate each FILE into the other form (or the one given)\n"
    "            --to pc|mac  the target form\n"
    "            -o DIR       write into DIR (default: the current directory)\n"
    "            --force      replace existing files\n"
    "  export    the cases of FILE as a table with a header row of variable names\n"
    "            --format csv|tsv  (default csv)\n"
    "            -o OUT       write to OUT instead of standard output\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when some file failed, 2 for a usage error.\n";

struct Tool {
  std::FILE* out;
  std::FILE* err;
  int status = exitSuccess;

  void fail(const std::string& name, const std::string& reason) {
    std::fprintf(err, "vtbtool: %s: %s\n", name.c_str(), reason.c_str());
    status = exitSomeFileFailed;
  }
  int usage(const std::string& message) {
    std::fprintf(err, "vtbtool: %s\n%s", message.c_str(), usageText);
    return exitUsage;
  }
};

// A file named on the command line, seen through the DOS layer with drive C
// at the host's root.
struct SourceFile {
  std::string argument;
  Dos dos = makeDos("/");
  std::string dosPath;
  std::int64_t size = 0;
  FileVariant form = FileVariant::pc;
  SystemFileHeader header;
  std::string problem;  // empty when the file is a valid system file of `form`
};

// Opens the named file's header. False (with the reason reported) when the
// file cannot be reached at all.
bool locate(Tool& tool, const std::string& argument, SourceFile& file) {
  file.argument = argument;
  std::error_code error;
  fs::path absolute = fs::absolute(argument, error).lexically_normal();
  if (!error && !fs::exists(absolute, error)) {
    tool.fail(argument, "no such file");
    return false;
  }
  if (fs::is_directory(absolute, error)) {
    tool.fail(argument, "is a directory");
    return false;
  }
  // A pipe or device has no size and cannot be read twice from its start
  // (the form is judged from its first bytes, then the header is read), so
  // it would be misread rather than refused.
  if (!fs::is_regular_file(absolute, error)) {
    tool.fail(argument, "is not a regular file");
    return false;
  }
  auto dosPath = dosPathOfHost(file.dos, absolute.string());
  if (error || !dosPath) {
    tool.fail(argument, "cannot be reached");
    return false;
  }
  file.dosPath = *dosPath;
  file.size = static_cast<std::int64_t>(fs::file_size(absolute, error));
  // The PC form begins with its lead byte and the opening record's length
  // byte; judge a file by the form it claims, the Mac form otherwise.
  std::uint8_t start[2] = {0, 0};
  if (std::FILE* raw = std::fopen(absolute.c_str(), "rb")) {
    std::size_t got = std::fread(start, 1, 2, raw);
    std::fclose(raw);
    if (got < 2) start[0] = 0;
  } else {
    tool.fail(argument, std::strerror(errno));
    return false;
  }
  file.form = start[0] == fileLeadByte && start[1] == 6 ? FileVariant::pc : FileVariant::mac;
  file.problem = headerProblem(file.dos, file.form, file.dosPath, file.header);
  return true;
}

const char* formName(FileVariant form) { return form == FileVariant::pc ? "PC" : "Macintosh"; }

// Text bytes as UTF-8: printable ASCII as it is, bytes above 127 as their
// code page 437 characters, control bytes unchanged or, `controlsAsGlyphs`,
// as their code page 437 glyphs too, as the program's own screen shows
// them. Text bound for a terminal needs the glyphs: a comment or name
// holding ESC sequences would otherwise drive the user's terminal.
std::string textOf(const std::uint8_t* bytes, std::size_t count, bool trimBlanks, bool controlsAsGlyphs = false) {
  while (trimBlanks && count > 0 && bytes[count - 1] == ' ') --count;
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = bytes[i];
    const bool control = b < 0x20 || b == 0x7F;
    if (b < 128 && !(control && controlsAsGlyphs)) {
      text.push_back(static_cast<char>(b));
      continue;
    }
    appendUtf8(text, cp437Glyph(b));
  }
  return text;
}

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

struct CaseCount {
  std::int64_t wholeCases = 0;
  std::int64_t leftoverBytes = 0;
  int ioResult = 0;
};

// Counts whole cases the way a translation reads them.
CaseCount countCases(SourceFile& file) {
  CaseCount count;
  DosFile handle;
  openExisting(file.dos, handle, file.dosPath);
  if ((count.ioResult = ioResult(file.dos)) != 0) return count;
  const SystemFileHeader& h = file.header;
  const std::int64_t firstCase = headerLength(file.form, h);
  seekTo(file.dos, handle, firstCase);
  CaseBuffer buffer;
  const RecordShape shape = recordShapeOf(h);
  CaseLoopResult cases = readCases(
      file.dos, file.form, handle, shape, file.size, buffer, [](std::int64_t, std::int64_t) {},
      [](std::int64_t) { return CaseStep{}; });
  count.ioResult = cases.ioResult;
  count.wholeCases = cases.casesWritten;
  std::int64_t used = firstCase + count.wholeCases * shape.length(file.form);
  if (file.form == FileVariant::pc) ++used;  // the trailer byte
  count.leftoverBytes = std::max<std::int64_t>(0, file.size - used);
  return count;
}

void printInfoText(Tool& tool, SourceFile& file, const CaseCount& count) {
  const SystemFileHeader& h = file.header;
  std::FILE* out = tool.out;
  std::fprintf(out, "%s: %s form\n", file.argument.c_str(), formName(file.form));
  std::fprintf(out, "  opening values: %d %d %d\n", h.openingCode, h.openingValue2, h.openingValue3);
  std::fprintf(out, "  type code:      %d\n", h.typeCode);
  std::fprintf(out, "  precision:      %s\n", h.precision == 1 ? "single (4-byte values)" : "double (8-byte values)");
  std::fprintf(out, "  comments:       %d\n", h.commentBytes / commentRecordBytes);
  for (int j = 0; j < h.commentBytes / commentRecordBytes; ++j)
    std::fprintf(out, "    %s\n",
                 textOf(h.commentRecords[static_cast<std::size_t>(j)].data(), commentRecordBytes, true, true).c_str());
  std::fprintf(out, "  variables:      %d (%d numeric, %d character)\n", h.variableCount, h.numericCount,
               h.characterCount);
  for (int i = 0; i < h.variableCount; ++i) {
    const auto& name = h.variableNames[static_cast<std::size_t>(i)];
    std::fprintf(out, "    %4d %-12s %s\n", i + 1, textOf(name.data(), nameRecordBytes, true, true).c_str(),
                 name[characterMarkIndex] == characterMark ? "character" : "numeric");
  }
  std::fprintf(out, "  cases:          %lld whole\n", static_cast<long long>(count.wholeCases));
  if (count.leftoverBytes > 0)
    std::fprintf(out, "  left over:      %lld bytes after the last whole case\n",
                 static_cast<long long>(count.leftoverBytes));
  else
    std::fprintf(out, "  left over:      none\n");
}

std::string infoJson(SourceFile& file, const CaseCount* count) {
  std::string json = "{\"file\": " + jsonString(file.argument);
  if (!count) return json + ", \"valid\": false, \"reason\": " + jsonString(file.problem) + "}";
  const SystemFileHeader& h = file.header;
  json += ", \"valid\": true, \"form\": \"" + std::string(file.form == FileVariant::pc ? "pc" : "mac") + "\"";
  json += ", \"openingValues\": [" + std::to_string(h.openingCode) + ", " + std::to_string(h.openingValue2) + ", " +
          std::to_string(h.openingValue3) + "]";
  json += ", \"typeCode\": " + std::to_string(h.typeCode) + ", \"precision\": " + std::to_string(h.precision);
  json += ", \"comments\": [";
  for (int j = 0; j < h.commentBytes / commentRecordBytes; ++j)
    json += (j ? ", " : "") +
            jsonString(textOf(h.commentRecords[static_cast<std::size_t>(j)].data(), commentRecordBytes, true));
  json += "], \"variables\": [";
  for (int i = 0; i < h.variableCount; ++i) {
    const auto& name = h.variableNames[static_cast<std::size_t>(i)];
    json += std::string(i ? ", " : "") + "{\"name\": " + jsonString(textOf(name.data(), nameRecordBytes, true)) +
            ", \"kind\": \"" + (name[characterMarkIndex] == characterMark ? "character" : "numeric") + "\"}";
  }
  json += "], \"wholeCases\": " + std::to_string(count->wholeCases) +
          ", \"leftoverBytes\": " + std::to_string(count->leftoverBytes) + "}";
  return json;
}

int runInfo(Tool& tool, const std::vector<std::string>& args) {
  bool json = false;
  std::vector<std::string> files;
  for (const auto& arg : args) {
    if (arg == "--json")
      json = true;
    else if (arg.size() > 1 && arg[0] == '-')
      return tool.usage("info: unknown option " + arg);
    else
      files.push_back(arg);
  }
  if (files.empty()) return tool.usage("info: no FILE given");
  std::vector<std::string> documents;
  for (const auto& name : files) {
    SourceFile file;
    if (!locate(tool, name, file)) continue;
    if (!file.problem.empty()) {
      tool.fail(name, "not a valid system file: " + file.problem);
      if (json) documents.push_back(infoJson(file, nullptr));
      continue;
    }
    CaseCount count = countCases(file);
    if (count.ioResult != 0) {
      tool.fail(name, "cannot be read (DOS error " + std::to_string(count.ioResult) + ")");
      continue;
    }
    if (json)
      documents.push_back(infoJson(file, &count));
    else
      printInfoText(tool, file, count);
  }
  if (json) {
    std::fprintf(tool.out, "[");
    for (std::size_t i = 0; i < documents.size(); ++i)
      std::fprintf(tool.out, "%s\n  %s", i ? "," : "", documents[i].c_str());
    std::fprintf(tool.out, "%s]\n", documents.empty() ? "" : "\n");
  }
  return tool.status;
}

const char* stepText(TranslationStep step) {
  switch (step) {
    case TranslationStep::openSource:
    case TranslationStep::measureSource:
    case TranslationStep::reopenSource:
      return "cannot read the source";
    case TranslationStep::readHeader:
      return "the header no longer reads completely";
    case TranslationStep::writeHeader:
    case TranslationStep::openDestination:
      return "cannot write the output";
    case TranslationStep::cases:
      return "translation failed; the output was removed";
    case TranslationStep::trailer:
    case TranslationStep::close:
      return "cannot finish the output";
    case TranslationStep::none:
      break;
  }
  return "failed";
}

// A progress bar on standard error, only when it is a terminal.
struct ProgressBar {
  std::FILE* err;
  std::string name;
  bool shown = false;
  void operator()(std::int64_t position, std::int64_t size) {
    if (size <= 0) return;
    int percent = static_cast<int>(100.0 * static_cast<double>(position) / static_cast<double>(size));
    int filled = percent * 30 / 100;
    std::fprintf(err, "\r%-20.20s [%.*s%*s] %3d%%", name.c_str(), filled, "##############################", 30 - filled,
                 "", percent);
    std::fflush(err);
    shown = true;
  }
  void clear() {
    if (shown) std::fprintf(err, "\r%60s\r", "");
  }
};

int runConvert(Tool& tool, const std::vector<std::string>& args) {
  std::optional<FileVariant> target;
  std::string directory = ".";
  bool force = false;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--to" || arg == "-o") {
      if (i + 1 >= args.size()) return tool.usage("convert: " + arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "-o") {
        directory = value;
      } else if (value == "pc") {
        target = FileVariant::pc;
      } else if (value == "mac") {
        target = FileVariant::mac;
      } else {
        return tool.usage("convert: --to takes pc or mac, not " + value);
      }
    } else if (arg == "--force") {
      force = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return tool.usage("convert: unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return tool.usage("convert: no FILE given");
  std::error_code error;
  if (!fs::is_directory(directory, error)) {
    tool.fail(directory, "no such directory");
    return tool.status;
  }
  bool progressShown = ::isatty(fileno(tool.err)) != 0;
  int converted = 0, failed = 0;
  long long cases = 0;
  for (const auto& name : files) {
    SourceFile file;
    auto failFile = [&](const std::string& reason) {
      tool.fail(name, reason);
      ++failed;
    };
    if (!locate(tool, name, file)) {
      ++failed;
      continue;
    }
    if (!file.problem.empty()) {
      failFile("not a valid system file: " + file.problem);
      continue;
    }
    FileVariant to = target.value_or(file.form == FileVariant::pc ? FileVariant::mac : FileVariant::pc);
    if (to == file.form) {
      failFile(std::string("is already in ") + formName(to) + " form");
      continue;
    }
    fs::path output = fs::absolute(fs::path(directory) / fs::path(name).filename()).lexically_normal();
    if (fs::exists(output, error)) {
      if (fs::equivalent(output, fs::absolute(name), error)) {
        failFile("the output would be the source itself");
        continue;
      }
      if (!force) {
        failFile(output.string() + " exists (use --force to replace it)");
        continue;
      }
    }
    // The translation goes to a new file beside the output, which takes the
    // output's name only when it is complete: an existing file is never
    // lost to a failed run.
    std::string temporary = (output.parent_path() / ".vtbtool-XXXXXX").string();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
      failFile(std::string("cannot write into ") + directory + ": " + std::strerror(errno));
      continue;
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    auto temporaryDos = dosPathOfHost(file.dos, temporary);
    ProgressBar bar{tool.err, name};
    FileTranslation result;
    if (temporaryDos) {
      result = translateFile(file.dos, file.form, file.dosPath, *temporaryDos,
                             progressShown ? std::function<void(std::int64_t, std::int64_t)>(std::ref(bar))
                                           : std::function<void(std::int64_t, std::int64_t)>());
    } else {
      result.failedStep = TranslationStep::openDestination;
    }
    bar.clear();
    if (result.failedStep != TranslationStep::none) {
      ::unlink(temporary.c_str());
      failFile(std::string(stepText(result.failedStep)) +
               (result.ioResult ? " (DOS error " + std::to_string(result.ioResult) + ")" : ""));
      continue;
    }
    if (::rename(temporary.c_str(), output.c_str()) != 0) {
      ::unlink(temporary.c_str());
      failFile("cannot write " + output.string() + ": " + std::strerror(errno));
      continue;
    }
    if (result.sourceEnded)
      std::fprintf(tool.err, "vtbtool: %s: ends inside a case; the %lld whole cases before it were written\n",
                   name.c_str(), static_cast<long long>(result.casesWritten));
    ++converted;
    cases += result.casesWritten;
  }
  std::fprintf(tool.out, "%d converted, %d failed, %lld cases\n", converted, failed, cases);
  return tool.status;
}

// Numbers in the shortest form that reads back to the same bits.
template <typename Float>
std::string shortest(Float value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string();
}

// RFC 4180: a field with the delimiter, a quote or a line break is quoted,
// and quotes inside it are doubled.
std::string tableField(const std::string& text, char delimiter) {
  if (text.find_first_of(std::string("\"\r\n") + delimiter) == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

int runExport(Tool& tool, const std::vector<std::string>& args) {
  char delimiter = ',';
  std::string outputName;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--format" || arg == "-o") {
      if (i + 1 >= args.size()) return tool.usage("export: " + arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "-o")
        outputName = value;
      else if (value == "csv")
        delimiter = ',';
      else if (value == "tsv")
        delimiter = '\t';
      else
        return tool.usage("export: --format takes csv or tsv, not " + value);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return tool.usage("export: unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 1) return tool.usage("export: give exactly one FILE");
  SourceFile file;
  if (!locate(tool, files[0], file)) return tool.status;
  if (!file.problem.empty()) {
    tool.fail(files[0], "not a valid system file: " + file.problem);
    return tool.status;
  }
  // Opening the output empties it: were it the source, the cases would be
  // lost before they are read.
  std::error_code error;
  if (!outputName.empty() && fs::equivalent(outputName, files[0], error)) {
    tool.fail(files[0], "the output would be the source itself");
    return tool.status;
  }
  std::FILE* out = tool.out;
  if (!outputName.empty() && !(out = std::fopen(outputName.c_str(), "wb"))) {
    tool.fail(outputName, std::strerror(errno));
    return tool.status;
  }
  const char* lineEnd = delimiter == ',' ? "\r\n" : "\n";
  const SystemFileHeader& h = file.header;
  // Header row: numeric variables first, as the values stand in a case.
  std::vector<std::string> columns;
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < h.variableCount; ++i) {
      const auto& name = h.variableNames[static_cast<std::size_t>(i)];
      if ((name[characterMarkIndex] == characterMark) == (pass == 1))
        columns.push_back(textOf(name.data(), nameRecordBytes, true));
    }
  for (std::size_t i = 0; i < columns.size(); ++i)
    std::fprintf(out, "%s%s", i ? std::string(1, delimiter).c_str() : "", tableField(columns[i], delimiter).c_str());
  std::fprintf(out, "%s", lineEnd);

  DosFile handle;
  openExisting(file.dos, handle, file.dosPath);
  int code = ioResult(file.dos);
  seekTo(file.dos, handle, headerLength(file.form, h));
  CaseBuffer buffer;
  const RecordShape shape = recordShapeOf(h);
  const int width = shape.valueWidth;
  // Values are taken in the PC form's order, least significant byte first: a
  // Mac case is reversed by the value kernel, its markers left as they are.
  // The form's own missing-value marker, in that order.
  const std::uint8_t* marker = file.form == FileVariant::pc ? pcMarkerInPcOrder.data() : macMarkerInPcOrder.data();
  const bool bigEndian = false;
  std::string row;
  CaseLoopResult cases;
  if (code == 0) {
    cases = readCases(
        file.dos, file.form, handle, shape, file.size, buffer, [](std::int64_t, std::int64_t) {},
        [&](std::int64_t) {
          if (file.form == FileVariant::mac)
            translateValues(buffer.numericValues.data(), buffer.numericValues.data(), shape.numericCount, width,
                            noMarkerExchange);
          row.clear();
          for (int i = 0; i < h.numericCount; ++i) {
            const std::uint8_t* value = buffer.numericValues.data() + i * width;
            if (i) row += delimiter;
            if (width == 8) {
              if (std::memcmp(value, marker, 8) == 0) continue;
              std::uint64_t bits;
              std::memcpy(&bits, value, 8);
              if (bigEndian != (std::endian::native == std::endian::big)) bits = std::byteswap(bits);
              row += shortest(std::bit_cast<double>(bits));
            } else {
              std::uint32_t bits;
              std::memcpy(&bits, value, 4);
              if (bigEndian != (std::endian::native == std::endian::big)) bits = std::byteswap(bits);
              row += shortest(std::bit_cast<float>(bits));
            }
          }
          for (int i = 0; i < h.characterCount; ++i) {
            if (i || h.numericCount) row += delimiter;
            row += tableField(
                textOf(buffer.characterValues.data() + i * characterValueBytes, characterValueBytes, true), delimiter);
          }
          row += lineEnd;
          bool written = std::fwrite(row.data(), 1, row.size(), out) == row.size();
          return CaseStep{written ? 0 : dosWriteError, AfterCase::keepGoing};
        });
    code = cases.ioResult;
  }
  if (code != 0) tool.fail(files[0], "cannot be read or written (DOS error " + std::to_string(code) + ")");
  if (cases.sourceEnded)
    std::fprintf(tool.err, "vtbtool: %s: ends inside a case; the %lld whole cases before it were exported\n",
                 files[0].c_str(), static_cast<long long>(cases.casesWritten));
  if (out != tool.out ? std::fclose(out) != 0 : std::fflush(out) != 0)
    tool.fail(outputName.empty() ? "standard output" : outputName, std::strerror(errno));
  return tool.status;
}

}  // namespace

int runVtbtool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  Tool tool{out, err};
  if (args.empty()) return tool.usage("no command given");
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h") {
    std::fprintf(out, "%s%s", usageText, helpText);
    return exitSuccess;
  }
  if (command == "--version") {
    std::fprintf(out, "vtbtool %s\n", TRAMO_VERSION);
    return exitSuccess;
  }
  if (command == "info") return runInfo(tool, rest);
  if (command == "convert") return runConvert(tool, rest);
  if (command == "export") return runExport(tool, rest);
  return tool.usage("unknown command " + command);
}

}  // namespace tramo
