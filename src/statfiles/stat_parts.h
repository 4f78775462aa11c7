// The parts of the Stata, SPSS and SAS transport writer that the driver
// (stat_files.cpp) puts together: the text each format is given, the file
// label and notes, the rule for numbers, and the output with the .zsav
// framing. Inside the statfiles library only.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format/text.h"
#include "statfiles/stat_files.h"

namespace tramo {

// The byte length of the UTF-8 sequence a lead byte begins (1 for a stray byte).
inline std::size_t utf8Length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Whole characters of UTF-8 `text` within `bytes` bytes, or `characters` characters.
std::string cutText(const std::string& text, std::size_t bytes, std::size_t characters = SIZE_MAX);

// The text written for a decoded value: UTF-8 as it is, or for the formats
// that take an 8-bit encoding, its bytes there, each character the encoding
// lacks as "?" and counted. A portable file's character set is printable
// ASCII without "#" (its readers take that position for "$"): TAB, LF, CR,
// "#" and every character beyond ASCII become "?".
struct TextOut {
  bool utf8 = true;
  bool portable = false;
  TextEncoder encoder;
  std::int64_t* unencodable = nullptr;
  std::string scratch;

  const std::string& operator()(const std::string& text);
  // As above, then cut to whole characters within `bytes` bytes; `cut`
  // says whether any was left out. Nothing is counted.
  std::string within(const std::string& text, std::size_t bytes, bool& cut);
};

// The file label and the notes of a file: the label from the first comment
// that is not the lone terminator ("$" and 71 blanks), cut on a character
// boundary to the format's limit; every comment but the terminators as
// notes (.dta) or document lines of 80 bytes (.sav, .zsav). `labelCut`
// says the label lost its end.
struct LabelAndNotes {
  std::string label;
  bool labelCut = false;
  std::vector<std::string> notes;
};
LabelAndNotes labelAndNotes(StatFormat format, TextDecoder& decoder, TextOut& textOut, const SystemFileHeader& header);
// The longest file label of each format (bytes; Stata: characters).
std::size_t fileLabelLimit(StatFormat format);

// What becomes of a number in a format: written as it is, or as missing
// and counted.
struct NumberRule {
  StatFormat format;
  StatCounts* counts;
  // The value to write, or false for missing.
  bool keep(double& value) const;
};

// The output: ReadStat's bytes gathered into large writes. For .zsav,
// ReadStat writes an uncompressed-row (bytecode) .sav, and the framing is
// put around it here: the header says "$FL3" and zlib compression, the
// rows after the dictionary go into zlib blocks written as they fill, and
// the ZLIB header and trailer are written when the rows are done, the
// header into its place before the blocks (the output must be seekable;
// another output is given a spool file).
struct StatOutput {
  int fd = -1;
  int error = 0;  // errno of the first failed write
  bool zsav = false;
  bool rows = false;  // .zsav: the dictionary is done, the rows have begun

  StatOutput();
  ~StatOutput();
  StatOutput(const StatOutput&) = delete;
  StatOutput& operator=(const StatOutput&) = delete;

  // Takes `length` bytes from ReadStat; false on a failed write.
  bool take(const void* data, std::size_t length);
  // Writes what is gathered and, for .zsav, the last block, the trailer and
  // the ZLIB header; false on a failed write.
  bool finish();

  // Internal state.
  std::unique_ptr<char[]> buffer;
  std::size_t used = 0;
  std::int64_t written = 0;  // bytes handed to the file so far
  std::int64_t headerBytes = 0;
  struct Zsav;
  std::unique_ptr<Zsav> z;
  bool flush();
  bool writeAll(const char* data, std::size_t length);
  bool zsavTake(const char* data, std::size_t length);
  bool zsavBlockEnd(bool last);
};

}  // namespace tramo
