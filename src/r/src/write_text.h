// The character values of a data frame as the bytes of the target form's
// code page, converted from each string's own encoding: a latin1 string
// byte by byte through a table, a UTF-8 (or ASCII) string as it stands;
// only a string in a locale's other encoding goes through R's translation.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vortab_r.h"

namespace tramo::r {

struct TextTarget {
  TextEncoder encoder;
  TextDecoder decoder;
  // The byte each latin1 byte becomes, where it reads back as itself; -1
  // where it does not (the slow way then says why).
  std::array<std::int16_t, 256> fromLatin1{};
  bool nativeIsUtf8 = false;
  std::string utf8, bytes, back;  // reused for every value
};

// Empty, or the problem in words.
std::string openTextTarget(TextTarget& target, FileVariant form);

// The 12 bytes of a character value (padded with blanks) into `to`.
// Returns the refusal in words (the text would not read back as given, or
// is not valid in its encoding), empty when stored.
std::string storeText(TextTarget& target, SEXP element, std::uint8_t* to);

}  // namespace tramo::r
