// What a system file holds besides its cases, as info and the codebook of
// an export give it: the same facts as the Python module's read_metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/text.h"
#include "vtbtool/source.h"

namespace tramo {

// How many cases a file holds, as a translation reads them.
struct CaseCount {
  std::int64_t wholeCases = 0;
  std::int64_t leftoverBytes = 0;
};

// One JSON object for a file: its name, form, header values, comments,
// each variable's clean and stored name, kind and position, the encoding
// its text was decoded with, and (when known) its cases; `extra` is added
// as further members (", \"exportedCases\": 3").
std::string metadataJson(const SourceFile& file, TextDecoder& decoder, const std::optional<CaseCount>& count,
                         const std::string& extra = "");

// The decoder a command uses for a file: the one asked for, else the
// form's own code page. The name was checked when the options were read.
std::string openFileDecoder(TextDecoder& decoder, const std::optional<std::string>& encoding, FileVariant form);

}  // namespace tramo
