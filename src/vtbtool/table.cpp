#include "vtbtool/table.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "format/values.h"
#include "vtbtool/messages.h"

namespace tramo {

namespace {

// A field quoted, its quotes doubled, where it holds one of `special` or
// begins or ends with a blank (readers that trim blanks, as fread does,
// keep them inside quotes).
void appendQuotedWhereNeeded(std::string& out, std::string_view text, std::string_view special) {
  if (text.find_first_of(special) == std::string_view::npos &&
      (text.empty() || (text.front() != ' ' && text.back() != ' '))) {
    out.append(text);
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// RFC 4180: a field with the delimiter, a quote or a line break is quoted,
// and quotes inside it are doubled.
void appendCsvField(std::string& out, std::string_view text) { appendQuotedWhereNeeded(out, text, ",\"\r\n"); }

// TSV as R's write.table(sep = "\t") and pandas' to_csv(sep = "\t") write
// it, which every reader reads back with its defaults: a field with a tab,
// a line break or a quote is quoted, and quotes inside it are doubled.
void appendTsvField(std::string& out, std::string_view text) { appendQuotedWhereNeeded(out, text, "\t\"\r\n"); }

// TSV with backslash escapes (--tsv-escapes), as PostgreSQL's COPY reads
// it: no quoting; tab, line feed, carriage return and backslash written as
// \t, \n, \r and \\.
void appendEscapedTsvField(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
}

// A JSON string of UTF-8 text; with `bytes`, each byte is the character of
// the same number (U+0000..U+00FF), so that raw bytes survive exactly.
void appendJsonString(std::string& out, std::string_view text, bool bytes) {
  out += '"';
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else if (bytes && b >= 0x80) {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    } else {
      out += c;
    }
  }
  out += '"';
}

void appendField(const TableLayout& layout, std::string& out, std::string_view text) {
  switch (layout.format) {
    case TableFormat::csv:
      appendCsvField(out, text);
      break;
    case TableFormat::tsv:
      if (layout.tsvEscapes)
        appendEscapedTsvField(out, text);
      else
        appendTsvField(out, text);
      break;
    case TableFormat::jsonLines:
      appendJsonString(out, text, layout.raw);
      break;
  }
}

template <typename Float, typename Bits>
void appendNumber(const TableLayout& layout, std::string& out, Bits bits, TableCounts& counts) {
  const Float value = std::bit_cast<Float>(bits);
  char text[40];
  const bool json = layout.format == TableFormat::jsonLines;
  if (!std::isfinite(value)) {
    constexpr Bits plainNan =
        sizeof(Bits) == 8 ? static_cast<Bits>(0x7FF8000000000000ull) : static_cast<Bits>(0x7FC00000u);
    constexpr Bits noSign = static_cast<Bits>(~Bits{0} >> 1);
    if (std::isnan(value) && layout.exactNan && (bits & noSign) != plainNan) {
      // The bit pattern, for a NaN that carries more than its sign.
      int n = std::snprintf(text, sizeof text, "0x%0*llx", static_cast<int>(2 * sizeof(Bits)),
                            static_cast<unsigned long long>(bits));
      if (json) out += '"';
      out.append(text, static_cast<std::size_t>(n));
      if (json) out += '"';
      return;
    }
    if (json && !layout.nanAsString) {
      ++counts.nonFiniteAsNull;
      out += "null";
      return;
    }
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    if (json) out += '"';
    out.append(text, static_cast<std::size_t>(end - text));
    if (json) out += '"';
    return;
  }
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  // A whole number beyond 2^53 in plain digits ("18446744073709552000") is
  // taken for an integer that overflows by readers that type columns; its
  // exponent form is a floating-point number to all of them.
  if (std::fabs(value) >= 0x1p53 && std::find(text, end, 'e') == end)
    end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  out.append(text, static_cast<std::size_t>(end - text));
  // Readers take "-0" for the integer 0: the sign would be lost.
  if (value == 0 && std::signbit(value)) out += ".0";
}

}  // namespace

std::vector<std::string> headerNames(TextDecoder& decoder, const SystemFileHeader& header, bool rawNames) {
  if (!rawNames) return cleanNames(decoder, header);
  std::vector<std::string> names;
  for (int i = 0; i < header.variableCount; ++i) {
    const auto& record = header.variableNames[static_cast<std::size_t>(i)];
    names.push_back(decodeText(decoder, record.data(), record.size()));
  }
  return names;
}

std::string makeLayout(const SystemFileHeader& header, FileVariant form, TextDecoder& decoder, const Options& options,
                       TableLayout& layout) {
  const std::int64_t bytesBefore = decoder.replacedBytes, controlsBefore = decoder.replacedControls;
  const std::vector<std::string> clean = cleanNames(decoder, header);
  std::vector<std::string> names = clean;
  if (options.rawNames) {
    // The names' bytes are counted once, as the header row shows them.
    decoder.replacedBytes = bytesBefore;
    decoder.replacedControls = controlsBefore;
    names = headerNames(decoder, header, true);
  }
  layout.format = options.format;
  layout.valueWidth = 4 * header.precision == 8 ? 8 : 4;
  const RecordShape shape = recordShapeOf(header);
  layout.recordBytes = shape.dataLength;
  layout.reversed = reversedOnHost(form);
  layout.marker = markerWordInFileOrder(form);
  layout.lineEnd = options.format == TableFormat::csv && !options.lf ? "\r\n" : "\n";
  layout.tsvEscapes = options.tsvEscapes;
  layout.naText = options.na;
  layout.na.clear();
  appendField(layout, layout.na, options.na);
  layout.nanAsString = options.nanAsString;
  layout.exactNan = options.exactNan;
  layout.raw = options.encoding == rawEncoding;

  std::vector<TableColumn> all;
  int numeric = 0, character = 0;
  for (int i = 0; i < header.variableCount; ++i) {
    TableColumn column;
    column.index = i;
    column.character = isCharacterName(header.variableNames[static_cast<std::size_t>(i)]);
    column.offset =
        column.character ? shape.numericBytes + characterValueBytes * character++ : layout.valueWidth * numeric++;
    column.name = names[static_cast<std::size_t>(i)];
    appendJsonString(column.jsonKey, column.name, layout.raw);
    column.jsonKey += ':';
    all.push_back(column);
  }
  if (!options.columns) {
    layout.columns = all;
  } else {
    // A column is asked for by its name in the header row; a stored name
    // that two variables share, or any variable, is reached by its clean
    // name too (DUP_2), which is unique.
    std::multimap<std::string, int> byName;
    std::map<std::string, int> byClean;
    for (const auto& column : all) {
      byName.emplace(column.name, column.index);
      byClean.emplace(clean[static_cast<std::size_t>(column.index)], column.index);
    }
    std::vector<bool> taken(all.size());
    for (const auto& wanted : *options.columns) {
      int index = -1;
      if (byName.count(wanted) == 1)
        index = byName.find(wanted)->second;
      else if (auto found = byClean.find(wanted); found != byClean.end())
        index = found->second;
      if (index < 0) {
        std::string known;
        for (const auto& column : all) known += (known.empty() ? "" : ", ") + shownName(column.name);
        return "unknown column " + shownName(wanted) + "; the columns are: " + known;
      }
      if (taken[static_cast<std::size_t>(index)])
        return "column " + shownName(wanted) + " is asked for twice (as " +
               shownName(clean[static_cast<std::size_t>(index)]) + ")";
      taken[static_cast<std::size_t>(index)] = true;
      layout.columns.push_back(all[static_cast<std::size_t>(index)]);
    }
  }
  if (layout.format == TableFormat::jsonLines) {
    // JSON readers keep one of two equal keys and drop the other silently.
    std::map<std::string, int> seen;
    std::string twice;
    for (const auto& column : layout.columns)
      if (++seen[column.name] == 2) twice += (twice.empty() ? "" : ", ") + shownName(column.name);
    if (!twice.empty())
      return "--raw-names would give JSON Lines the key " + twice +
             " twice; without --raw-names the names are made unique, or --columns takes one of each";
  }
  return {};
}

std::string headerRow(const TableLayout& layout) {
  if (layout.format == TableFormat::jsonLines) return {};
  std::string row;
  for (std::size_t i = 0; i < layout.columns.size(); ++i) {
    if (i) row += layout.format == TableFormat::csv ? ',' : '\t';
    std::string_view name = layout.columns[i].name;
    const std::string shown = layout.forTerminal && layout.raw ? shownName(name) : std::string();
    appendField(layout, row, layout.forTerminal && layout.raw ? std::string_view(shown) : name);
  }
  return row + layout.lineEnd;
}

void appendRows(const TableLayout& layout, TextDecoder& decoder, const std::uint8_t* records, std::int64_t count,
                std::string& out, TableCounts& counts) {
  const bool json = layout.format == TableFormat::jsonLines;
  const char separator = layout.format == TableFormat::tsv ? '\t' : ',';
  std::string text;
  const std::int64_t controlsBefore = decoder.replacedControls, bytesBefore = decoder.replacedBytes;
  for (std::int64_t r = 0; r < count; ++r, records += layout.recordBytes) {
    if (json) out += '{';
    bool first = true;
    for (const TableColumn& column : layout.columns) {
      if (!first) out += separator;
      first = false;
      if (json) out += column.jsonKey;
      const std::uint8_t* value = records + column.offset;
      if (column.character) {
        text.clear();
        decodeText(decoder, value, characterValueBytes, text);
        if (!json && !layout.naText.empty() && text == layout.naText) ++counts.textAsMissing;
        if (layout.forTerminal && layout.raw) text = shownName(text);
        appendField(layout, out, text);
      } else if (layout.valueWidth == 8) {
        std::uint64_t word;
        std::memcpy(&word, value, 8);
        if (word == layout.marker) {
          if (json)
            out += "null";
          else
            out += layout.na;
          continue;
        }
        appendNumber<double>(layout, out, layout.reversed ? std::byteswap(word) : word, counts);
      } else {
        std::uint32_t word;
        std::memcpy(&word, value, 4);
        appendNumber<float>(layout, out, layout.reversed ? std::byteswap(word) : word, counts);
      }
    }
    if (json) out += '}';
    out += layout.lineEnd;
  }
  counts.replacedControls += decoder.replacedControls - controlsBefore;
  counts.replacedBytes += decoder.replacedBytes - bytesBefore;
}

}  // namespace tramo
