// convert --recode-text: the text of a converted file (character values,
// variable names, comment records) put from the source form's code page
// into the target form's: Mac OS Roman to code page 437, or back. Bytes
// below 0x80 are the same in both and stay; a byte whose character the
// other code page lacks stays as it was and is counted. Nothing else in
// the file changes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "format/system_file.h"

namespace tramo {

struct Recoding {
  std::array<std::uint8_t, 256> byteFor{};  // the target byte of each source byte
  std::array<bool, 256> kept{};             // no counterpart: kept as it was
};

// The recoding from the code page of `source` form to the other form's.
// Returns the problem in words, empty on success.
std::string makeRecoding(FileVariant source, Recoding& recoding);

struct RecodeCount {
  std::int64_t recoded = 0;  // bytes changed
  std::int64_t kept = 0;     // bytes above 0x7F without a counterpart
};

// Recodes, in place, the text of the file open as `fd`, a file of `form`
// with `header` and `cases` whole cases (and nothing else is touched).
// Returns errno or 0.
int recodeFileText(int fd, FileVariant form, const SystemFileHeader& header, std::int64_t cases,
                   const Recoding& recoding, RecodeCount& count);

}  // namespace tramo

namespace tramo {

struct Tool;
struct SourceFile;
// Recodes the conversion of `source` open as `fd` and tells how it went,
// unless quiet. Returns the reason it failed, or empty.
std::string recodeConversion(Tool& tool, const SourceFile& source, int fd, std::int64_t cases);

}  // namespace tramo
