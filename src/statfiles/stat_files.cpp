// Stata, SPSS and SAS transport files through ReadStat's writer: the row
// count and text widths from a first reading of the cases, the values from
// a second.

#include "statfiles/stat_files.h"

#include <readstat.h>
#include <strings.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <memory>

#include "format/names.h"
#include "format/text.h"
#include "format/translate_file.h"
#include "format/values.h"

namespace tramo {

namespace {

// The output, gathered into large writes: ReadStat hands over a row or less at a time.
struct Sink {
  // Borrowed from the caller: the sink writes to this descriptor but never closes it.
  int fd = -1;
  std::unique_ptr<char[]> buffer{new char[1 << 20]};
  std::size_t used = 0;
  // The first errno of a failed write. It stays set, so every later flush fails at once, and the
  // end of writeStatFile can still tell a failed write from a refusal by ReadStat.
  int error = 0;
  // Writes the whole buffer, going round again after a short write, and empties it even on
  // failure, when the unwritten bytes are dropped. With 1000 bytes held and a write that takes
  // 600, the second turn writes the 400 from offset 600.
  bool flush() {
    for (std::size_t done = 0; done < used && error == 0;) {
      const ssize_t n = ::write(fd, buffer.get() + done, used - done);
      // A signal that arrived before any byte was written is no failure; the same bytes are tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      // A write of nothing would keep the loop turning forever, so it counts as an input/output
      // error although errno says nothing.
      if (n <= 0)
        error = n < 0 ? errno : EIO;
      else
        done += static_cast<std::size_t>(n);
    }
    used = 0;
    return error == 0;
  }
};

// The callback that ReadStat writes through; `context` is the Sink given to the begin-writing
// call. A full buffer is flushed only when a further byte arrives, so up to 1 MiB is still held
// after the last call and writeStatFile must flush it. Returning -1 tells ReadStat that the write
// failed.
ssize_t sinkWrite(const void* data, std::size_t length, void* context) {
  Sink& sink = *static_cast<Sink*>(context);
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t left = length; left > 0;) {
    if (sink.used == (1 << 20) && !sink.flush()) return -1;
    // A piece larger than the room left is split: with 10 bytes free and 25 to store, 10 go in,
    // the next turn flushes, and 15 follow.
    const std::size_t here = std::min(left, (std::size_t{1} << 20) - sink.used);
    std::memcpy(sink.buffer.get() + sink.used, bytes, here);
    sink.used += here;
    bytes += here;
    left -= here;
  }
  return static_cast<ssize_t>(length);
}

// Frees the ReadStat writer on every way out of writeStatFile. The variables in the columns belong
// to it, so they must not be used after it is gone.
struct Writer {
  readstat_writer_t* writer = readstat_writer_init();
  ~Writer() { readstat_writer_free(writer); }
};

struct Column {
  int index = 0;
  bool character = false;
  int slot = 0;  // among the values of its kind in a case
  std::string name;
  std::string label;
  // Starts at 1 so that a text column whose values are all empty, or one without any row, still
  // gets a width above zero.
  std::size_t width = 1;  // the bytes of the longest encoded value
  readstat_variable_t* variable = nullptr;
};

// The text written for a decoded value: UTF-8 as it is, or for the formats
// that take an 8-bit encoding, its bytes there, each character the
// encoding lacks as "?" (.por: ReadStat's portable character set holds
// printable ASCII only).
struct TextOut {
  bool utf8 = true;
  bool asciiOnly = false;
  TextEncoder encoder;
  // Must point to a counter before text that may need a "?" is passed in. writeStatFile turns it
  // to a throwaway counter while it encodes labels, so that only characters of values are
  // reported.
  std::int64_t* unencodable = nullptr;
  // Holds the latest answer. The reference returned by the call below is overwritten by the next
  // call, so use it at once or copy it.
  std::string scratch;

  const std::string& operator()(const std::string& text) {
    scratch.clear();
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (utf8 || ascii) {
      scratch = text;
      return scratch;
    }
    // The whole text is tried first; only when that fails is it taken character by character, to
    // find out which ones the encoding lacks. What the failed attempt may have left in `scratch`
    // is cleared before that.
    if (!asciiOnly && encodeText(encoder, text, scratch).empty()) return scratch;
    scratch.clear();
    std::string one;
    for (std::size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      // The lead byte of a UTF-8 character tells its length, so a character becomes one "?" and
      // not one for each byte: "é" is the two bytes C3 A9, and as ASCII it gives a single "?" and
      // a count of 1.
      std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // Keeps a sequence that is cut short at the end of the text from reaching past it.
      length = std::min(length, text.size() - i);
      const std::string_view character(text.data() + i, length);
      i += length;
      if (length == 1 && lead < 0x80) {
        scratch += static_cast<char>(lead);
        continue;
      }
      one.clear();
      if (!asciiOnly && encodeText(encoder, character, one).empty()) {
        scratch += one;
      } else {
        scratch += '?';
        ++*unencodable;
      }
    }
    return scratch;
  }
};

// Whole characters of `text` within `bytes` bytes, or `characters` characters.
std::string cutText(const std::string& text, std::size_t bytes, std::size_t characters = SIZE_MAX) {
  // Stops before the character that would pass either limit, so the result may be shorter than the
  // limit: 79 ASCII letters followed by "é" cut to 80 bytes give 79 bytes, since the "é" would end
  // at 81.
  std::size_t end = 0, count = 0;
  while (end < text.size() && count < characters) {
    const auto lead = static_cast<unsigned char>(text[end]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (end + length > bytes || end + length > text.size()) break;
    end += length;
    ++count;
  }
  return text.substr(0, end);
}

// The cases asked for, from the file's start: `onCase()` with each in `buffer`.
template <class OnCase>
CaseLoopResult readRange(const StatSource& source, CaseBuffer& buffer, std::int64_t offset, std::int64_t rows,
                         OnCase&& onCase) {
  CaseLoopResult result;
  Dos& dos = *source.dos;
  DosFile handle;
  openExisting(dos, handle, source.dosPath);
  if ((result.ioResult = ioResult(dos)) != 0) return result;
  // The place of a case follows from the header alone: the cases begin right after it and have one
  // length, which is what makes the seek below possible.
  const RecordShape shape = recordShapeOf(source.header);
  const std::int64_t first = headerLength(source.form, source.header);
  const std::int64_t length = shape.length(source.form);
  // Cases before the offset that surely lie whole in the file are not read.
  std::int64_t skipped = 0;
  // The skip is held to the whole cases that the file's size allows, so the seek never passes
  // them. With a header of 100 bytes, cases of 50 and a size of 330, 4 cases are whole; an offset
  // of 10 skips 4 and seeks to 300, and readCases then meets the end of the file itself. A case
  // length of zero skips nothing and avoids a division by zero.
  if (length > 0) skipped = std::min(offset, std::max<std::int64_t>(0, source.size - first) / length);
  seekTo(dos, handle, first + skipped * length);
  // With no rows wanted nothing is read, but the file was still opened and sought, so a failure
  // there is reported all the same.
  if ((result.ioResult = ioResult(dos)) == 0 && rows > 0) {
    std::int64_t taken = 0;
    result = readCases(
        dos, source.form, handle, shape, source.size, buffer, [](std::int64_t, std::int64_t) {},
        [&](std::int64_t caseNumber) {
          // `caseNumber` counts from 1 at the place sought to, so the cases skipped are added
          // back. Cases that are still before the offset are read and passed over without a call
          // of `onCase`.
          if (skipped + caseNumber <= offset) return CaseStep{0, AfterCase::keepGoing};
          // A stop asked for by `onCase` comes before the row limit, so a stopped session is not
          // mistaken for a reading that got all its rows.
          const AfterCase next = onCase();
          ++taken;
          return CaseStep{0, next != AfterCase::keepGoing ? next
                             : taken >= rows              ? AfterCase::stopFile
                                                          : AfterCase::keepGoing};
        });
  }
  // Reached after a failed seek or read too. The outcome of closing is taken and dropped, so that
  // the caller sees the result of the reading.
  closeFile(dos, handle);
  (void)ioResult(dos);
  return result;
}

// Starts from an empty result: the rows, counts and encodings gathered so far are not passed on
// with a failure of the library.
StatResult libraryFailure(readstat_error_t error) {
  StatResult result;
  result.failure = StatResult::Failure::library;
  result.problem = readstat_error_message(error);
  return result;
}

}  // namespace

// The word comes without a dot. It is copied into a string because strcasecmp needs a terminating
// zero, which a string_view does not promise.
std::optional<StatFormat> statFormatNamed(std::string_view name) {
  static constexpr std::pair<const char*, StatFormat> known[] = {{"dta", StatFormat::dta},
                                                                 {"sav", StatFormat::sav},
                                                                 {"zsav", StatFormat::zsav},
                                                                 {"por", StatFormat::por},
                                                                 {"xpt", StatFormat::xpt}};
  for (const auto& [word, format] : known)
    if (strcasecmp(std::string(name).c_str(), word) == 0) return format;
  return std::nullopt;
}

// Only the last dot counts, and only within the last part of the path: "a.dta.sav" is .sav, while
// "v1.dta/survey" names no format because a "/" follows the dot.
std::optional<StatFormat> statFormatOfPath(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return std::nullopt;
  return statFormatNamed(path.substr(dot + 1));
}

const char* statExtension(StatFormat format) {
  switch (format) {
    case StatFormat::dta:
      return ".dta";
    case StatFormat::sav:
      return ".sav";
    case StatFormat::zsav:
      return ".zsav";
    case StatFormat::por:
      return ".por";
    case StatFormat::xpt:
      return ".xpt";
  }
  return "";
}

// Everything ReadStat must know before the first row (names, text widths, row count) is settled
// first, which is why the cases are read twice. Refusals of the request and a row count too large
// return before anything is written; a later failure can leave a partial file in `outputFd`, which
// the caller still owns. ReadStat's calls must keep their order: settings, variables, begin,
// validation, rows, end.
StatResult writeStatFile(const StatSource& source, const StatRequest& request, int outputFd) {
  const StatFormat format = request.format;
  const SystemFileHeader& header = source.header;
  StatResult result;
  auto refuse = [&](std::string problem) {
    result.failure = StatResult::Failure::request;
    result.problem = std::move(problem);
    return result;
  };
  if (request.encoding && *request.encoding == rawEncoding)
    return refuse("text as stored (raw) is for the text formats; these files hold decoded text");
  TextDecoder decoder;
  if (std::string why = openDecoder(decoder, request.encoding ? *request.encoding : defaultEncoding(source.form));
      !why.empty())
    return refuse(why);
  result.encoding = decoder.encoding;
  TextOut textOut;
  textOut.unencodable = &result.counts.unencodable;
  // The other formats keep the UTF-8 default. For .por a requested encoding only decides how the
  // source is decoded, as the output is ASCII; for .xpt the same encoding serves both ways.
  if (format == StatFormat::xpt || format == StatFormat::por) {
    textOut.utf8 = false;
    textOut.asciiOnly = format == StatFormat::por;
    result.written = format == StatFormat::por ? "ascii" : request.encoding ? *request.encoding : "cp1252";
    if (format == StatFormat::xpt)
      if (std::string why = openEncoder(textOut.encoder, result.written); !why.empty()) return refuse(why);
  }

  // The columns, their names and labels.
  const std::vector<std::string> clean = cleanNames(decoder, header);
  // Places in the file's own list of columns, in the order of the request. Names are matched
  // exactly, upper and lower case included, and a name given twice is chosen twice.
  std::vector<int> chosen;
  if (request.columns) {
    for (const std::string& wanted : *request.columns) {
      const auto at = std::find(clean.begin(), clean.end(), wanted);
      if (at == clean.end()) {
        std::string known;
        for (const std::string& name : clean) known += (known.empty() ? "" : ", ") + name;
        return refuse("unknown column " + wanted + "; the columns are: " + known);
      }
      chosen.push_back(static_cast<int>(at - clean.begin()));
    }
  } else {
    for (int i = 0; i < header.variableCount; ++i) chosen.push_back(i);
  }
  // Numbers and texts lie in separate arrays of the case buffer, so each kind is counted by
  // itself, and over all columns, not just the chosen ones. For a number, a text and a number the
  // slots are 0, 0, 1; choosing only the last column must still read number 1.
  std::vector<int> slots(static_cast<std::size_t>(header.variableCount));
  for (int i = 0, numbers = 0, texts = 0; i < header.variableCount; ++i)
    slots[static_cast<std::size_t>(i)] =
        isCharacterName(header.variableNames[static_cast<std::size_t>(i)]) ? texts++ : numbers++;
  std::vector<std::string> chosenClean;
  for (int i : chosen) chosenClean.push_back(clean[static_cast<std::size_t>(i)]);
  const std::vector<std::string> names = statNames(format, chosenClean);
  std::vector<Column> columns;
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    Column column;
    column.index = chosen[k];
    const NameRecord& record = header.variableNames[static_cast<std::size_t>(column.index)];
    column.character = isCharacterName(record);
    column.slot = slots[static_cast<std::size_t>(column.index)];
    column.name = names[k];
    const std::string stored = plainName(decoder, record);
    // The name as stored survives as the label only where the written name differs from it.
    if (stored != column.name) column.label = stored;
    columns.push_back(std::move(column));
  }

  // First reading: the rows, and the widths of the text.
  const bool reversed = reversedOnHost(source.form);
  auto buffer = std::make_unique<CaseBuffer>();
  const std::int64_t wanted = request.limit ? *request.limit : INT64_MAX;
  std::int64_t rows = 0;
  const bool anyText = std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.character; });
  // Without text there is nothing to measure: the cases are counted from
  // the file's length and its last records alone.
  std::int64_t countFrom = request.offset;
  if (!anyText) {
    const std::int64_t length = recordShapeOf(header).length(source.form);
    const std::int64_t first = headerLength(source.form, header);
    // Starts one case before the last that the size allows. With 50 whole cases it is 49, so only
    // the end of the file is read; with less than one whole case it is 0.
    countFrom = length > 0 ? std::max<std::int64_t>(0, std::max<std::int64_t>(0, source.size - first) / length - 1) : 0;
  }
  CaseLoopResult first = readRange(source, *buffer, countFrom, anyText ? wanted : INT64_MAX, [&] {
    if (request.stopped && request.stopped()) return AfterCase::stopSession;
    ++rows;
    for (Column& column : columns) {
      if (!column.character) continue;
      const std::string text =
          decodeText(decoder, buffer->characterValues.data() + characterValueBytes * column.slot, characterValueBytes);
      // Measured on the text as it will be written, not as decoded: "é" needs two bytes in UTF-8
      // but one in Windows-1252. Only the cases that will be written count towards the width.
      column.width = std::max(column.width, textOut(text).size());
    }
    return AfterCase::keepGoing;
  });
  if (first.stop == AfterCase::stopSession) {
    result.failure = StatResult::Failure::stopped;
    return result;
  }
  if (first.ioResult != 0) {
    result.failure = StatResult::Failure::read;
    result.ioResult = first.ioResult;
    return result;
  }
  // The cases counted here began at `countFrom`, not at the offset. With `countFrom` 49 and one
  // case read there are 50 cases; an offset of 10 leaves 40, and a limit of 30 makes it 30. An
  // offset past the end gives 0 rows. With text the reading began at the offset, and `rows` is
  // right already.
  if (!anyText) rows = std::min(wanted, std::max<std::int64_t>(0, countFrom + rows - request.offset));
  // Must come before the begin-writing calls, which take the count as a long and put it into the
  // file's description.
  if (rows > maxStatRows) {
    result.failure = StatResult::Failure::tooManyRows;
    result.rows = rows;
    result.problem = "holds " + std::to_string(rows) + " cases; a " + std::string(statExtension(format)) +
                     " file is written with at most " + std::to_string(maxStatRows) +
                     " rows (choose some with --offset and --limit)";
    return result;
  }
  result.counts.unencodable = 0;  // counted again while writing

  // The file's description.
  Writer writer;
  Sink sink;
  sink.fd = outputFd;
  readstat_writer_t* w = writer.writer;
  if (readstat_error_t e = readstat_set_data_writer(w, sinkWrite)) return libraryFailure(e);
  if (request.timestamp != 0)
    if (readstat_error_t e = readstat_writer_set_file_timestamp(w, static_cast<time_t>(request.timestamp)))
      return libraryFailure(e);
  std::vector<std::string> comments;
  // Only whole comment records are taken, and those that decode to nothing are left out. The first
  // one left becomes the file label below; .por and .xpt keep no other comment.
  for (int j = 0; j < header.commentBytes / commentRecordBytes; ++j) {
    std::string comment = decodeText(decoder, header.commentRecords[static_cast<std::size_t>(j)].data(),
                                     static_cast<std::size_t>(commentRecordBytes));
    if (!comment.empty()) comments.push_back(std::move(comment));
  }
  if (!comments.empty()) {
    std::string label;
    switch (format) {
      case StatFormat::dta:
        label = cutText(comments.front(), SIZE_MAX, 80);
        break;
      case StatFormat::sav:
      case StatFormat::zsav:
        label = cutText(comments.front(), 64);
        break;
      case StatFormat::por:
      case StatFormat::xpt: {
        std::int64_t ignored = 0;
        textOut.unencodable = &ignored;
        // Cut after encoding, because the limits of 40 and 64 count bytes as written.
        label = textOut(comments.front()).substr(0, format == StatFormat::xpt ? 40 : 64);
        textOut.unencodable = &result.counts.unencodable;
        break;
      }
    }
    if (readstat_error_t e = readstat_writer_set_file_label(w, label.c_str())) return libraryFailure(e);
  }
  if (format == StatFormat::dta) {
    for (const std::string& comment : comments) readstat_add_note(w, comment.c_str());
  } else if (format == StatFormat::sav || format == StatFormat::zsav) {
    // Document lines hold 80 bytes.
    for (const std::string& comment : comments)
      for (std::string rest = comment; !rest.empty();) {
        const std::string line = cutText(rest, 80);
        readstat_add_note(w, line.c_str());
        // Removes what was really taken, which can be less than 80 bytes when a character would
        // have straddled the limit. A comment of 200 ASCII bytes becomes lines of 80, 80 and 40.
        rest.erase(0, line.size());
      }
  }
  const bool single = header.precision == 1;
  for (Column& column : columns) {
    // Of these formats only .dta gets a column of floats here; single-precision values are widened
    // to doubles for the others, which loses nothing.
    const readstat_type_t type = column.character                      ? READSTAT_TYPE_STRING
                                 : single && format == StatFormat::dta ? READSTAT_TYPE_FLOAT
                                                                       : READSTAT_TYPE_DOUBLE;
    column.variable = readstat_add_variable(w, column.name.c_str(), type, column.character ? column.width : 8);
    if (!column.label.empty()) {
      std::int64_t ignored = 0;
      textOut.unencodable = &ignored;
      const std::string label = textOut(column.label);
      textOut.unencodable = &result.counts.unencodable;
      readstat_variable_set_label(column.variable, label.c_str());
    }
  }
  // The row count is given to ReadStat here, before any row, so the second reading has to deliver
  // exactly that many.
  readstat_error_t began = READSTAT_OK;
  switch (format) {
    case StatFormat::dta:
      // 118: Stata 14's files, whose text is UTF-8.
      if (readstat_error_t e = readstat_writer_set_file_format_version(w, 118)) return libraryFailure(e);
      began = readstat_begin_writing_dta(w, &sink, static_cast<long>(rows));
      break;
    case StatFormat::sav:
    case StatFormat::zsav:
      // .sav uncompressed, the quickest to write and to read; .zsav with zlib.
      if (readstat_error_t e = readstat_writer_set_compression(
              w, format == StatFormat::zsav ? READSTAT_COMPRESS_BINARY : READSTAT_COMPRESS_NONE))
        return libraryFailure(e);
      began = readstat_begin_writing_sav(w, &sink, static_cast<long>(rows));
      break;
    case StatFormat::por:
      began = readstat_begin_writing_por(w, &sink, static_cast<long>(rows));
      break;
    case StatFormat::xpt:
      // Version 5, which pandas, R's haven and SAS itself read.
      if (readstat_error_t e = readstat_writer_set_file_format_version(w, 5)) return libraryFailure(e);
      began = readstat_begin_writing_xport(w, &sink, static_cast<long>(rows));
      break;
  }
  // The validation needs a writer that has begun, since the begin call settles which format's
  // rules apply.
  if (began != READSTAT_OK) return libraryFailure(began);
  if (readstat_error_t e = readstat_validate_metadata(w)) return libraryFailure(e);
  for (const Column& column : columns)
    if (readstat_error_t e = readstat_validate_variable(w, column.variable)) {
      StatResult failed = libraryFailure(e);
      failed.problem += " (variable " + column.name + ")";
      return failed;
    }

  // Second reading: the values.
  decoder.replacedBytes = 0;
  decoder.replacedControls = 0;
  const std::uint64_t marker = markerWordInFileOrder(source.form);
  StatCounts& counts = result.counts;
  readstat_error_t failed = READSTAT_OK;
  // Writes a number, or a missing value where the format would misread or distort it. The first
  // test that fits decides, so a value is counted under one heading only; infinity in an .xpt is
  // counted as not finite and not as out of range. Zero is let through the tests for .xpt and
  // .por, whose lower bounds it would otherwise fail.
  auto insertDouble = [&](const readstat_variable_t* variable, double value) {
    bool missing = !std::isfinite(value);
    if (missing) {
      ++counts.nonFinite;
    } else if (format == StatFormat::dta && std::fabs(value) >= 0x1p1023) {
      // Stata's missing codes begin at 2^1023, and its doubles hold as
      // much below zero as above.
      missing = true;
      ++counts.statMissingCodes;
    } else if ((format == StatFormat::sav || format == StatFormat::zsav) &&
               (value == -DBL_MAX || value == DBL_MAX || value == std::nextafter(-DBL_MAX, 0.0))) {
      // SPSS's system-missing value, and HIGHEST and LOWEST, which its
      // readers take for missing too.
      missing = true;
      ++counts.systemMissing;
    } else if (format == StatFormat::xpt && value != 0 &&
               (std::fabs(value) < 0x1p-260 || std::fabs(value) >= 0x1p249)) {
      // IBM floating point holds 16^-65 .. (1 - 16^-14) x 16^63, but
      // ReadStat's transport writer turns 2^249 and more into its largest
      // number.
      missing = true;
      ++counts.outOfRange;
    } else if (format == StatFormat::por && value != 0 && (std::fabs(value) < 1e-60 || std::fabs(value) >= 0x1p63)) {
      // ReadStat's portable writer turns a number of 2^63 or more into
      // 2^63, and keeps fewer digits the further a number lies below 1e-60.
      missing = true;
      ++counts.outOfRange;
    }
    // A negative zero is written as the plain zero of IBM floating point
    // (eight zero bytes), not as a sign bit alone that readers differ on.
    if (format == StatFormat::xpt && value == 0) value = 0;
    return missing ? readstat_insert_missing_value(w, variable) : readstat_insert_double_value(w, variable, value);
  };
  // Reads no more than the rows counted before, even if the file has grown since.
  CaseLoopResult second = readRange(source, *buffer, request.offset, rows, [&] {
    if (request.stopped && request.stopped()) return AfterCase::stopSession;
    readstat_error_t e = readstat_begin_row(w);
    for (std::size_t k = 0; k < columns.size() && e == READSTAT_OK; ++k) {
      const Column& column = columns[k];
      if (column.character) {
        const std::string text = decodeText(decoder, buffer->characterValues.data() + characterValueBytes * column.slot,
                                            characterValueBytes);
        e = readstat_insert_string_value(w, column.variable, textOut(text).c_str());
      } else if (!single) {
        bool missing = false;
        const std::uint64_t bits = doubleBitsAt(*buffer, column.slot, reversed, marker, missing);
        // A value that is missing in the source is written as missing without being counted,
        // because nothing is lost; the counts are for values that had to be changed.
        e = missing ? readstat_insert_missing_value(w, column.variable)
                    : insertDouble(column.variable, std::bit_cast<double>(bits));
      } else {
        const float value = std::bit_cast<float>(singleBitsAt(*buffer, column.slot, reversed));
        if (format != StatFormat::dta) {
          e = insertDouble(column.variable, value);
        } else if (!std::isfinite(value)) {
          ++counts.nonFinite;
          e = readstat_insert_missing_value(w, column.variable);
        } else if (std::fabs(value) >= 0x1p127f) {
          ++counts.statMissingCodes;  // a float's missing codes begin at 2^127
          e = readstat_insert_missing_value(w, column.variable);
        } else {
          e = readstat_insert_float_value(w, column.variable, value);
        }
      }
    }
    if (e == READSTAT_OK) e = readstat_end_row(w);
    if (e != READSTAT_OK) {
      // Kept for after the loop, since the step can only tell the reader to stop. The unfinished
      // row is not counted.
      failed = e;
      return AfterCase::stopFile;
    }
    ++result.rows;
    return AfterCase::keepGoing;
  });
  counts.replacedBytes = decoder.replacedBytes;
  counts.replacedControls = decoder.replacedControls;
  result.sourceEnded = second.sourceEnded;
  // The order of these checks picks the most telling cause. A failed write also reaches ReadStat
  // as an error of its own, so the sink is asked before `failed`; otherwise the user would see the
  // library's general words instead of the host's error.
  if (second.stop == AfterCase::stopSession) {
    result.failure = StatResult::Failure::stopped;
    return result;
  }
  if (sink.error != 0) {
    result.failure = StatResult::Failure::write;
    result.hostError = sink.error;
    return result;
  }
  if (failed != READSTAT_OK) return libraryFailure(failed);
  if (second.ioResult != 0) {
    result.failure = StatResult::Failure::read;
    result.ioResult = second.ioResult;
    return result;
  }
  // The second reading stops at `rows`, so a difference means fewer cases than the file's
  // description declares.
  if (result.rows != rows) {
    // The file changed between the readings.
    result.failure = StatResult::Failure::read;
    result.ioResult = dosReadError;
    return result;
  }
  if (readstat_error_t e = readstat_end_writing(w)) {
    // An error that came from the sink is left to the check below, which reports it with the
    // host's error number.
    if (sink.error == 0) return libraryFailure(e);
  }
  // Sends out what is still in the buffer, including what readstat_end_writing has just added.
  // Without this a small file would stay empty.
  if (!sink.flush() || sink.error != 0) {
    result.failure = StatResult::Failure::write;
    result.hostError = sink.error;
  }
  return result;
}

// Gives one line for each kind of change that happened, in a fixed order, and an empty list when
// no count is above zero.
std::vector<std::string> statWarnings(const StatResult& result, StatFormat format) {
  auto count = [](std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  const StatCounts& c = result.counts;
  const std::string kind = statExtension(format);
  std::vector<std::string> lines;
  if (c.nonFinite > 0)
    lines.push_back(count(c.nonFinite, "NaN or infinity was", "NaNs or infinities were") + " written as missing");
  if (c.statMissingCodes > 0)
    lines.push_back(count(c.statMissingCodes, "value was", "values were") +
                    " beyond Stata's range (8.988e307, or 1.701e38 for a float, either side of zero; its "
                    "missing codes lie above) and written as missing");
  if (c.systemMissing > 0)
    lines.push_back(count(c.systemMissing, "value was", "values were") +
                    " SPSS's system-missing value (-DBL_MAX) or its HIGHEST or LOWEST, and written as missing");
  // .por and .xpt share this counter, so the format decides which limits the line names.
  if (c.outOfRange > 0)
    lines.push_back(
        count(c.outOfRange, "value was", "values were") +
        (format == StatFormat::por
             ? " outside what a portable file is written with (1e-60 .. 9.2e18) and written as missing"
             : " outside what a transport file is written with (5.4e-79 .. 9.0e74) and written as missing"));
  if (c.replacedBytes > 0)
    lines.push_back(count(c.replacedBytes, "text byte does", "text bytes do") + " not decode as " + result.encoding +
                    " and became U+FFFD");
  if (c.replacedControls > 0)
    lines.push_back(count(c.replacedControls, "control character", "control characters") + " in text became U+FFFD");
  // The verb follows the count too: one such character in a .por gives "1 character of text has no
  // byte in ascii and became "?"".
  if (c.unencodable > 0)
    lines.push_back(count(c.unencodable, "character", "characters") + " of text " +
                    (c.unencodable == 1 ? "has" : "have") + " no byte in " + result.written + " and became \"?\"");
  return lines;
}

}  // namespace tramo
