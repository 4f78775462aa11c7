// A header read from memory by the same steps as the file readers, with
// the words for where it fails and, for the PC form, whether every length
// byte stands as the writers put it.
#pragma once

#include <cstdint>
#include <string>

#include "format/system_file.h"

namespace tramo {

struct HeaderScan {
  bool complete = false;  // read whole, the reader's own tests passed
  bool valid = false;     // and the validity check's ranges hold
  std::string problem;    // why not, in words; empty when valid
  std::int64_t length = 0;
  bool framingIntact = true;  // PC: lead byte and length bytes as written
  SystemFileHeader header;
};

// Readings other than the stored one, for the repairs: a field taken as
// given instead of as stored.
struct HeaderReading {
  int commentRecords = 0;   // the comments end after this many records (the last then gets its "$"); 0: by the "$"
  int variableCount = -1;   // -1: as stored
  int precision = 0;        // 0: as stored
  bool anyOpening = false;  // the PC reader's opening ranges not applied
};

HeaderScan scanHeader(FileVariant form, const std::uint8_t* bytes, std::int64_t size,
                      const HeaderReading& reading = {});

// The validity check's ranges on a header read completely: empty, or what
// is out of range.
std::string rangeProblem(FileVariant form, const SystemFileHeader& header);

}  // namespace tramo
