// The text of Stata, SPSS and SAS transport files: values in each format's
// encoding, and the file label and notes from the comments.

#include <algorithm>
#include <cstring>

#include "statfiles/stat_parts.h"

namespace tramo {

// Steps over whole UTF-8 sequences until either limit is met, so the result is a prefix of `text`
// and comparing sizes tells whether anything was lost. With a limit of 2 bytes, "aé" gives "a": 1
// + 2 would pass the limit. A sequence the text itself ends inside of is dropped too.
std::string cutText(const std::string& text, std::size_t bytes, std::size_t characters) {
  std::size_t end = 0, count = 0;
  while (end < text.size() && count < characters) {
    const std::size_t length = utf8Length(static_cast<unsigned char>(text[end]));
    if (end + length > bytes || end + length > text.size()) break;
    end += length;
    ++count;
  }
  return text.substr(0, end);
}

namespace {

// An ASCII character a portable file's readers do not read back as written.
bool portableLacks(unsigned char c) { return c < 0x20 || c == 0x7F || c == '#'; }

}  // namespace

// Returns a reference to `scratch`, which the next call overwrites, so a caller that keeps the
// result must copy it. Unless `utf8` is set, `unencodable` must point to a counter before any text
// that needs a "?".
const std::string& TextOut::operator()(const std::string& text) {
  scratch.clear();
  const bool ascii = std::all_of(text.begin(), text.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && !(portable && portableLacks(byte));
  });
  // `utf8` is tested first and overrides `portable`: the portable replacements happen only when it
  // is false.
  if (utf8 || ascii) {
    scratch = text;
    return scratch;
  }
  // The whole text is tried in one go; only if that fails is it redone character by character, to
  // find which ones need a "?".
  if (!portable && encodeText(encoder, text, scratch).empty()) return scratch;
  scratch.clear();
  std::string one;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = std::min(utf8Length(lead), text.size() - i);
    const std::string_view character(text.data() + i, length);
    i += length;
    if (length == 1 && lead < 0x80 && !(portable && portableLacks(lead))) {
      scratch += static_cast<char>(lead);
      continue;
    }
    one.clear();
    if (!portable && encodeText(encoder, character, one).empty()) {
      scratch += one;
    } else {
      scratch += '?';
      ++*unencodable;
    }
  }
  return scratch;
}

std::string TextOut::within(const std::string& text, std::size_t bytes, bool& cut) {
  std::int64_t ignored = 0;
  std::int64_t* counted = unencodable;
  // The conversions below may repeat the same characters many times, so they count into a local,
  // and the real counter must be put back before returning.
  unencodable = &ignored;
  std::string out = (*this)(text);
  cut = false;
  if (out.size() > bytes) {
    cut = true;
    if (utf8) {
      out = cutText(out, bytes);
    } else {
      // Character by character in the written encoding, which may take
      // more than one byte for one.
      std::string fitting;
      // Each round converts a longer prefix from the start and keeps the last that fits. For a
      // portable file and 3 bytes, "ab#d" ends as "ab?".
      for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = std::min(utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
        const std::string longer = (*this)(text.substr(0, i + length));
        if (longer.size() > bytes) break;
        fitting = longer;
        i += length;
      }
      out = fitting;
    }
  }
  unencodable = counted;
  return out;
}

std::size_t fileLabelLimit(StatFormat format) {
  switch (format) {
    case StatFormat::dta:
      return 80;  // characters
    case StatFormat::sav:
    case StatFormat::zsav:
      return 64;
    case StatFormat::por:
      return 20;  // the header's 20 bytes, which no reader shows
    case StatFormat::xpt:
      return 40;
  }
  return 0;
}

// Comments are decoded first, and the first one left gives the label while also staying among the
// notes. `textOut` serves only the portable and transport labels, and those two formats get no
// notes.
LabelAndNotes labelAndNotes(StatFormat format, TextDecoder& decoder, TextOut& textOut, const SystemFileHeader& header) {
  LabelAndNotes out;
  std::vector<std::string> comments;
  for (int j = 0; j < header.commentBytes / commentRecordBytes; ++j) {
    const auto& record = header.commentRecords[static_cast<std::size_t>(j)];
    // A "$" followed by anything but blanks is an ordinary comment and is kept.
    const bool terminator =
        record[0] == '$' && std::all_of(record.begin() + 1, record.end(), [](std::uint8_t b) { return b == ' '; });
    if (terminator) continue;
    std::string comment = decodeText(decoder, record.data(), static_cast<std::size_t>(commentRecordBytes));
    if (!comment.empty()) comments.push_back(std::move(comment));
  }
  if (comments.empty()) return out;
  const std::string& first = comments.front();
  switch (format) {
    case StatFormat::dta:
      // Only characters are limited here: 80 two-byte letters stay whole at 160 bytes.
      out.label = cutText(first, SIZE_MAX, fileLabelLimit(format));
      out.labelCut = out.label.size() < first.size();
      out.notes = comments;
      break;
    case StatFormat::sav:
    case StatFormat::zsav:
      out.label = cutText(first, fileLabelLimit(format));
      out.labelCut = out.label.size() < first.size();
      for (const std::string& comment : comments)
        for (std::string rest = comment; !rest.empty();) {
          const std::string line = cutText(rest, 80);
          out.notes.push_back(line);
          rest.erase(0, line.size());
        }
      break;
    case StatFormat::por:
    case StatFormat::xpt:
      // The limit applies to the converted bytes, and a "?" put in the label is not added to the
      // count.
      out.label = textOut.within(first, fileLabelLimit(format), out.labelCut);
      break;
  }
  return out;
}

}  // namespace tramo
