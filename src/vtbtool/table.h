// Cases as rows of a table: CSV (RFC 4180), TSV (quoted where needed, or
// with backslash escapes), or JSON Lines. A pure formatter: given a case's values as they lie in a record,
// it appends the row's text; the export drives it from worker threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/names.h"
#include "format/system_file.h"
#include "format/text.h"
#include "vtbtool/options.h"

namespace tramo {

// One column: a variable of the file.
struct TableColumn {
  int index = 0;  // the variable's position in the file, from 0
  bool character = false;
  int offset = 0;       // its value's offset in a packed record (see TableLayout)
  std::string name;     // as the header row shows it
  std::string jsonKey;  // the name as a JSON string with its colon, for JSON Lines
};

// How rows are written, fixed for one file. A packed record holds a case's
// numeric values at valueWidth stride in the file's byte order, then its
// 12-byte character values: the layout of a Mac record.
struct TableLayout {
  TableFormat format = TableFormat::csv;
  std::vector<TableColumn> columns;
  int valueWidth = 8;
  int recordBytes = 0;       // of a packed record
  bool reversed = false;     // values must be byte-reversed to be numbers here
  std::uint64_t marker = 0;  // the form's missing-value marker as a word in file order
  std::string lineEnd = "\r\n";
  std::string na;      // the missing-value token as a field
  std::string naText;  // the token as given, for the text values equal to it
  bool tsvEscapes = false;
  bool nanAsString = false;
  bool exactNan = false;
  bool raw = false;          // text bytes as stored
  bool forTerminal = false;  // raw text escaped so that it cannot drive a terminal
};

// What writing rows met, for the warnings at the end.
struct TableCounts {
  std::int64_t nonFiniteAsNull = 0;  // NaN or infinity written as JSON null
  std::int64_t replacedBytes = 0;    // text bytes that did not decode
  std::int64_t replacedControls = 0;
  std::int64_t textAsMissing = 0;  // text values equal to the missing-value token
};

// The names of the header row: clean names, or with `rawNames` the names as
// stored (decoded, trailing blanks and NULs trimmed).
std::vector<std::string> headerNames(TextDecoder& decoder, const SystemFileHeader& header, bool rawNames);

// Lays out the columns, named as the header row shows them (clean names,
// or the stored ones with --raw-names): all variables in file order, or
// those asked for (in the order given). Returns the problem ("unknown
// column X; the columns are: ...", a key JSON Lines would hold twice),
// empty on success.
std::string makeLayout(const SystemFileHeader& header, FileVariant form, TextDecoder& decoder, const Options& options,
                       TableLayout& layout);

// The header row (nothing for JSON Lines).
std::string headerRow(const TableLayout& layout);
// Puts the rows of `count` packed records into `buffer` after its first
// `used` bytes, growing it as needed (its bytes past the returned length
// are room, not text); returns the length of the text.
[[nodiscard]] std::size_t appendRows(const TableLayout& layout, TextDecoder& decoder, const std::uint8_t* records,
                                     std::int64_t count, std::string& buffer, std::size_t used, TableCounts& counts);

}  // namespace tramo
