// vtbtool export: the cases of one file as a CSV or TSV table, on standard
// output or published whole into a file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "format/translate_file.h"
#include "vtbtool/commands.h"
#include "vtbtool/source.h"
#include "vtbtool/stop.h"

namespace tramo {

namespace {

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

// The rows of the table: a header row of variable names, numeric variables
// first as the values stand in a case, then one row per case. Stops at the
// first failed write, leaving it in `out`. On a terminal, control bytes in
// the text are shown as their glyphs, so that a file cannot drive it.
CaseLoopResult writeTable(Dos& dos, SourceFile& file, char delimiter, Output& out) {
  const char* lineEnd = delimiter == ',' ? "\r\n" : "\n";
  const bool glyphs = ::isatty(fileno(out.file)) != 0;
  const SystemFileHeader& h = file.header;
  std::string row;
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < h.variableCount; ++i) {
      const auto& name = h.variableNames[static_cast<std::size_t>(i)];
      if ((name[characterMarkIndex] == characterMark) != (pass == 1)) continue;
      if (!row.empty()) row += delimiter;
      row += tableField(textOf(name.data(), nameRecordBytes, true, glyphs), delimiter);
    }
  put(out, row + lineEnd);

  CaseLoopResult cases;
  DosFile handle;
  openExisting(dos, handle, file.dosPath);
  if ((cases.ioResult = ioResult(dos)) != 0) return cases;
  seekTo(dos, handle, headerLength(file.form, h));
  if ((cases.ioResult = ioResult(dos)) != 0) return cases;
  CaseBuffer buffer;
  const RecordShape shape = recordShapeOf(h);
  const int width = shape.valueWidth;
  // Values are taken in the PC form's order, least significant byte first: a
  // Mac case is reversed by the value kernel, its markers left as they are.
  // The form's own missing-value marker, in that order.
  const std::uint8_t* marker = file.form == FileVariant::pc ? pcMarkerInPcOrder.data() : macMarkerInPcOrder.data();
  const bool swap = std::endian::native == std::endian::big;
  return readCases(
      dos, file.form, handle, shape, file.size, buffer, [](std::int64_t, std::int64_t) {},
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
            if (swap) bits = std::byteswap(bits);
            row += shortest(std::bit_cast<double>(bits));
          } else {
            std::uint32_t bits;
            std::memcpy(&bits, value, 4);
            if (swap) bits = std::byteswap(bits);
            row += shortest(std::bit_cast<float>(bits));
          }
        }
        for (int i = 0; i < h.characterCount; ++i) {
          if (i || h.numericCount) row += delimiter;
          row += tableField(
              textOf(buffer.characterValues.data() + i * characterValueBytes, characterValueBytes, true, glyphs),
              delimiter);
        }
        row += lineEnd;
        put(out, row);
        if (out.error != 0) return CaseStep{dosWriteError, AfterCase::keepGoing};
        return CaseStep{0, stopSignal() != 0 ? AfterCase::stopSession : AfterCase::keepGoing};
      });
}

// A table file, written under a temporary name beside `path`.
struct TableFile {
  OutputDirectory directory;
  std::string name;
  TemporaryFile temporary;
  Output output;
  ~TableFile() {
    if (output.file) std::fclose(output.file);
  }
};

// Prepares `path` for the table; returns the reason it cannot be, or empty.
std::string openTableFile(const std::string& path, const SourceFile& source, bool force, TableFile& table) {
  const std::size_t slash = path.find_last_of('/');
  table.name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (table.name.empty() || table.name == "." || table.name == "..") return hostWords(EISDIR);
  if (int error = openOutputDirectory(directory, false, table.directory)) return hostWords(error);
  struct stat entry {};
  if (::fstatat(table.directory.fd, table.name.c_str(), &entry, 0) == 0 && S_ISDIR(entry.st_mode))
    return hostWords(EISDIR);
  if (std::string refusal = outputRefusal(table.directory, table.name, "", source.identity, force); !refusal.empty())
    return refusal;
  if (int error = createTemporary(table.directory, table.temporary)) return hostWords(error);
  int fd = ::dup(table.temporary.fd);
  if (fd < 0 || (table.output.file = ::fdopen(fd, "wb")) == nullptr) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    return hostWords(error);
  }
  return {};
}

}  // namespace

int runExport(Tool& tool, const Options& options) {
  if (options.files.size() != 1) return usage(tool, "export: give exactly one FILE");
  const std::string& name = options.files[0];
  SourceFile file;
  if (std::string why = openSource(name, file); !why.empty()) {
    fail(tool, name, why);
    return tool.status;
  }
  Dos dos = sourceDos();
  std::string problem;
  FormChoice choice = judgeSource(dos, file, std::nullopt, problem);
  if (choice.verdict != FormVerdict::readAs) {
    fail(tool, name,
         choice.verdict == FormVerdict::validInBoth ? "reads as a valid system file of both forms"
                                                    : "not a valid system file: " + problem);
    return tool.status;
  }
  const bool toFile = options.output && *options.output != "-";
  TableFile table;
  if (toFile) {
    if (std::string why = openTableFile(*options.output, file, options.force, table); !why.empty()) {
      fail(tool, why.starts_with("the output") ? name : *options.output, why);
      return tool.status;
    }
  }
  Output& out = toFile ? table.output : tool.out;
  CaseLoopResult cases = writeTable(dos, file, options.delimiter, out);
  if (stopSignal() != 0) return tool.status;  // the temporary file goes with `table`
  if (cases.ioResult != 0 && out.error == 0) {
    fail(tool, name, "cannot be read: " + hostWordsForDos(cases.ioResult));
    return tool.status;
  }
  if (cases.sourceEnded)
    notice(tool, name,
           "ends inside a case; the " + std::to_string(cases.casesWritten) + " whole cases before it were exported");
  if (!toFile) return tool.status;  // standard output is checked at the end of the run
  bool whole = flushOutput(out);
  if (std::fclose(out.file) != 0 && whole) {
    out.error = errno;
    whole = false;
  }
  out.file = nullptr;
  if (!whole) {
    fail(tool, *options.output, hostWords(out.error));
    return tool.status;
  }
  if (int error = publish(table.temporary, table.name, options.force)) {
    fail(tool, *options.output,
         error == EEXIST                ? "exists: it appeared during the export (use --force)"
         : error == outputBeingWritten  ? outputBeingWrittenWords
         : table.temporary.name.empty() ? "was written, but its directory was not synced: " + hostWords(error)
                                        : hostWords(error));
    return tool.status;
  }
  return tool.status;
}

}  // namespace tramo
