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
#include "statfiles/stat_parts.h"

namespace tramo {

namespace {

// Drives ReadStat's writer over the cases of a system file. writeStatFile settles encoding,
// columns and names, then calls readRange twice with the same case buffer: ReadStat must know the
// row count and the text widths before its first row, so nothing can be written during the first
// pass. In the second, decoded values go into ReadStat, which hands finished bytes to outputWrite,
// and that passes them to the StatOutput given as context. A refused write returns -1, which
// ReadStat turns into an error of its own; StatOutput keeps the host's.
ssize_t outputWrite(const void* data, std::size_t length, void* context) {
  return static_cast<StatOutput*>(context)->take(data, length) ? static_cast<ssize_t>(length) : -1;
}

// Owns the ReadStat writer and frees it on each of writeStatFile's early returns. The variables
// that Column::variable points to belong to it as well.
struct Writer {
  readstat_writer_t* writer = readstat_writer_init();
  ~Writer() { readstat_writer_free(writer); }
};

struct Column {
  // Position among all the header's variables, not among the chosen ones.
  int index = 0;
  bool character = false;
  int slot = 0;  // among the values of its kind in a case
  std::string name;
  std::string label;
  std::size_t width = 1;  // the bytes of the longest encoded value
  // Null until readstat_add_variable has made it, after the first reading.
  readstat_variable_t* variable = nullptr;
};

// The cases asked for, from the file's start: `onCase()` with each in `buffer`.
template <class OnCase>
CaseLoopResult readRange(const StatSource& source, CaseBuffer& buffer, std::int64_t offset, std::int64_t rows,
                         OnCase&& onCase) {
  CaseLoopResult result;
  Dos& dos = *source.dos;
  DosFile handle;
  openExisting(dos, handle, source.dosPath);
  if ((result.ioResult = ioResult(dos)) != 0) return result;
  const RecordShape shape = recordShapeOf(source.header);
  const std::int64_t first = headerLength(source.form, source.header);
  const std::int64_t length = shape.length(source.form);
  // Cases before the offset that surely lie whole in the file are not read.
  std::int64_t skipped = 0;
  // The inner max covers a file shorter than its header. With a header of 100 bytes, cases of 50
  // and a size of 1100, 20 cases fit: an offset of 5 skips 5, while an offset of 30 skips only 20
  // and leaves the rest to the callback below.
  if (length > 0) skipped = std::min(offset, std::max<std::int64_t>(0, source.size - first) / length);
  seekTo(dos, handle, first + skipped * length);
  // The row limit is tested only after a case has been taken, so a limit of 0 must not enter the
  // loop at all.
  if ((result.ioResult = ioResult(dos)) == 0 && rows > 0) {
    std::int64_t taken = 0;
    result = readCases(
        dos, source.form, handle, shape, source.size, buffer, [](std::int64_t, std::int64_t) {},
        [&](std::int64_t caseNumber) {
          // Case numbers count from 1 at the seek position, so `skipped` is added to compare with
          // the offset.
          if (skipped + caseNumber <= offset) return CaseStep{0, AfterCase::keepGoing};
          const AfterCase next = onCase();
          ++taken;
          // The caller's wish to stop comes before the row limit. Reaching the limit ends the
          // reading at once, without touching a further case.
          return CaseStep{0, next != AfterCase::keepGoing ? next
                             : taken >= rows              ? AfterCase::stopFile
                                                          : AfterCase::keepGoing};
        });
  }
  // The status of the close is taken and dropped, so the caller sees how the reading itself went.
  closeFile(dos, handle);
  (void)ioResult(dos);
  return result;
}

// Starts from an empty result: counts, names and encoding gathered so far are not carried into it.
StatResult libraryFailure(readstat_error_t error) {
  StatResult result;
  result.failure = StatResult::Failure::library;
  result.problem = readstat_error_message(error);
  return result;
}

}  // namespace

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
  // The encoder counts straight into the result, in both readings, which is why the count is set
  // back between them.
  textOut.unencodable = &result.counts.unencodable;
  if (format == StatFormat::xpt || format == StatFormat::por) {
    // Only these two formats leave UTF-8. A .por is written as ASCII whatever encoding was asked
    // for, which then serves decoding alone.
    textOut.utf8 = false;
    textOut.portable = format == StatFormat::por;
    result.written = format == StatFormat::por ? "ascii" : request.encoding ? *request.encoding : "cp1252";
    if (format == StatFormat::xpt)
      if (std::string why = openEncoder(textOut.encoder, result.written); !why.empty()) return refuse(why);
  }

  // The columns, their names and labels.
  const std::vector<std::string> clean = cleanNames(decoder, header);
  // Indexes into the header's variables, in the order wanted: asking for b, a from a file with a,
  // b gives 1, 0. An empty list of columns is refused below just like a file without variables.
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
  // Their readers refuse a file without variables (and ReadStat writes one).
  if (chosen.empty())
    return refuse(std::string("has no variables; a ") + statExtension(format) + " file needs at least one");
  // A case keeps its numbers and its texts in separate arrays. Slots are counted over every
  // variable, chosen or not, because a column left out still takes its place in the case: number,
  // text, number, text gives 0, 0, 1, 1.
  std::vector<int> slots(static_cast<std::size_t>(header.variableCount));
  for (int i = 0, numbers = 0, texts = 0; i < header.variableCount; ++i)
    slots[static_cast<std::size_t>(i)] =
        isCharacterName(header.variableNames[static_cast<std::size_t>(i)]) ? texts++ : numbers++;
  std::vector<std::string> chosenClean;
  for (int i : chosen) chosenClean.push_back(clean[static_cast<std::size_t>(i)]);
  // Made from the chosen columns only, so a column left out cannot force a suffix on another.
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
    if (stored != column.name) column.label = stored;
    // Stata tells AGE from age, the other formats do not. A stored AGE written as age therefore
    // counts as renamed in a .dta only, though it becomes the label in every format.
    const bool caseBlind = format != StatFormat::dta;
    if (caseBlind ? strcasecmp(stored.c_str(), column.name.c_str()) != 0 : stored != column.name)
      result.renamed.emplace_back(stored, column.name);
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
    // Begins one case before the end that the length suggests, so that reading, not division,
    // settles how many cases there are at the end. With a header of 100 bytes, cases of 50 and a
    // size of 1100, that is 1000 / 50 - 1 = 19.
    countFrom = length > 0 ? std::max<std::int64_t>(0, std::max<std::int64_t>(0, source.size - first) / length - 1) : 0;
  }
  CaseLoopResult first = readRange(source, *buffer, countFrom, anyText ? wanted : INT64_MAX, [&] {
    if (request.stopped && request.stopped()) return AfterCase::stopSession;
    ++rows;
    for (Column& column : columns) {
      if (!column.character) continue;
      const std::string text =
          decodeText(decoder, buffer->characterValues.data() + characterValueBytes * column.slot, characterValueBytes);
      // Measured in bytes after encoding, since that is what gets written: an é takes two in UTF-8
      // and one in Windows-1252. A column of empty texts keeps the width 1.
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
  // Following the numbers above, 19 passed over and 1 read make 20 cases. An offset of 5 leaves
  // 15, a limit of 10 cuts that to 10, and an offset of 25 gives 0.
  if (!anyText) rows = std::min(wanted, std::max<std::int64_t>(0, countFrom + rows - request.offset));
  // Tested before the count is narrowed to long for ReadStat.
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
  // Its address is the context that outputWrite gets back, so it must stay in place until the
  // writing has ended.
  StatOutput output;
  output.fd = outputFd;
  output.zsav = format == StatFormat::zsav;
  readstat_writer_t* w = writer.writer;
  if (readstat_error_t e = readstat_set_data_writer(w, outputWrite)) return libraryFailure(e);
  if (request.timestamp != 0)
    if (readstat_error_t e = readstat_writer_set_file_timestamp(w, static_cast<time_t>(request.timestamp)))
      return libraryFailure(e);
  const LabelAndNotes described = labelAndNotes(format, decoder, textOut, header);
  result.labelCut = described.labelCut;
  result.labelLimit = fileLabelLimit(format);
  if (!described.label.empty())
    if (readstat_error_t e = readstat_writer_set_file_label(w, described.label.c_str())) return libraryFailure(e);
  for (const std::string& note : described.notes) readstat_add_note(w, note.c_str());
  const bool single = header.precision == 1;
  for (Column& column : columns) {
    // Only a .dta keeps single precision as floats; elsewhere the values are widened to double.
    const readstat_type_t type = column.character                      ? READSTAT_TYPE_STRING
                                 : single && format == StatFormat::dta ? READSTAT_TYPE_FLOAT
                                                                       : READSTAT_TYPE_DOUBLE;
    column.variable = readstat_add_variable(w, column.name.c_str(), type, column.character ? column.width : 8);
    if (!column.label.empty()) {
      // Characters lost in a label are counted aside, not in the result. The pointer must be set
      // back before `ignored` goes out of scope.
      std::int64_t ignored = 0;
      textOut.unencodable = &ignored;
      const std::string label = textOut(column.label);
      textOut.unencodable = &result.counts.unencodable;
      readstat_variable_set_label(column.variable, label.c_str());
    }
  }
  readstat_error_t began = READSTAT_OK;
  // Version and compression are set before the matching begin call, which also takes the row
  // count: from here on exactly that many rows are owed.
  switch (format) {
    case StatFormat::dta:
      // 118: Stata 14's files, whose text is UTF-8.
      if (readstat_error_t e = readstat_writer_set_file_format_version(w, 118)) return libraryFailure(e);
      began = readstat_begin_writing_dta(w, &output, static_cast<long>(rows));
      break;
    case StatFormat::sav:
    case StatFormat::zsav:
      // .sav uncompressed, the quickest to write and to read; .zsav with
      // zlib, framed here around ReadStat's bytecode rows (its own zlib
      // writer keeps the whole file in memory until the end).
      if (readstat_error_t e = readstat_writer_set_compression(
              w, format == StatFormat::zsav ? READSTAT_COMPRESS_ROWS : READSTAT_COMPRESS_NONE))
        return libraryFailure(e);
      began = readstat_begin_writing_sav(w, &output, static_cast<long>(rows));
      break;
    case StatFormat::por:
      began = readstat_begin_writing_por(w, &output, static_cast<long>(rows));
      break;
    case StatFormat::xpt:
      // Version 5, which pandas, R's haven and SAS itself read.
      if (readstat_error_t e = readstat_writer_set_file_format_version(w, 5)) return libraryFailure(e);
      began = readstat_begin_writing_xport(w, &output, static_cast<long>(rows));
      break;
  }
  if (began != READSTAT_OK) return libraryFailure(began);
  // Validation needs the rules that the begin call installed, so it comes after it. It runs before
  // the first row, with which the dictionary goes out.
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
  const NumberRule numbers{format, &counts};
  auto insertDouble = [&](const readstat_variable_t* variable, double value) {
    return numbers.keep(value) ? readstat_insert_double_value(w, variable, value)
                               : readstat_insert_missing_value(w, variable);
  };
  std::string padded;
  // Bounded by the rows counted, not by the limit asked for, so a file that has grown since gives
  // no more rows than ReadStat was told.
  CaseLoopResult second = readRange(source, *buffer, request.offset, rows, [&] {
    if (request.stopped && request.stopped()) return AfterCase::stopSession;
    readstat_error_t e = readstat_begin_row(w);
    output.rows = true;  // the dictionary went out with the first row's beginning
    for (std::size_t k = 0; k < columns.size() && e == READSTAT_OK; ++k) {
      const Column& column = columns[k];
      if (column.character) {
        const std::string text = decodeText(decoder, buffer->characterValues.data() + characterValueBytes * column.slot,
                                            characterValueBytes);
        const std::string& written = textOut(text);
        if (format == StatFormat::por && written.size() < column.width) {
          // Padded to the width: PSPP reads a short value with the end of
          // the longer one before it.
          padded.assign(written);
          padded.resize(column.width, ' ');
          e = readstat_insert_string_value(w, column.variable, padded.c_str());
        } else {
          e = readstat_insert_string_value(w, column.variable, written.c_str());
        }
      } else if (!single) {
        bool missing = false;
        // A missing value bypasses insertDouble, so it never reaches the counts of values the
        // format could not hold.
        const std::uint64_t bits = doubleBitsAt(*buffer, column.slot, reversed, marker, missing);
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
    // The case loop only learns that it should stop; `failed` carries the reason out to the checks
    // below.
    if (e != READSTAT_OK) {
      failed = e;
      return AfterCase::stopFile;
    }
    ++result.rows;
    return AfterCase::keepGoing;
  });
  counts.replacedBytes = decoder.replacedBytes;
  counts.replacedControls = decoder.replacedControls;
  result.sourceEnded = second.sourceEnded;
  if (second.stop == AfterCase::stopSession) {
    result.failure = StatResult::Failure::stopped;
    return result;
  }
  // Checked before `failed`: a refused write also makes ReadStat report an error, and the host's
  // error number says more.
  if (output.error != 0) {
    result.failure = StatResult::Failure::write;
    result.hostError = output.error;
    return result;
  }
  if (failed != READSTAT_OK) return libraryFailure(failed);
  if (second.ioResult != 0) {
    result.failure = StatResult::Failure::read;
    result.ioResult = second.ioResult;
    return result;
  }
  // Must precede readstat_end_writing, which expects the number of rows announced at the
  // beginning.
  if (result.rows != rows) {
    // The file changed between the readings.
    result.failure = StatResult::Failure::read;
    result.ioResult = dosReadError;
    return result;
  }
  // When the output has failed, this falls through and is reported below as a write failure with
  // the host's error.
  if (readstat_error_t e = readstat_end_writing(w)) {
    if (output.error == 0) return libraryFailure(e);
  }
  // Comes last because ending the writing can itself send bytes to the output.
  if (!output.finish() || output.error != 0) {
    result.failure = StatResult::Failure::write;
    result.hostError = output.error;
  }
  return result;
}

}  // namespace tramo
