// Salvage: a system file as it comes off old media, unwrapped, its
// text-mode transfer damage undone, its header repaired where exactly one
// reading fits, and every case that lies intact in it located. What was
// found and done is kept for the report; nothing is guessed: a case is
// recovered only when its bytes stand whole in the source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/system_file.h"
#include "salvage/wrappers.h"

namespace tramo {

// One stretch of the data that held no intact case.
struct DamagedRegion {
  std::int64_t start = 0;  // byte range in the data, [start, end)
  std::int64_t end = 0;
  std::string kind;                // "zero-filled", "changed in place", "bytes lost or added", "cut", "tail", "text"
  std::int64_t firstCaseLost = 0;  // the number of the first case lost (an estimate once numbering is uncertain)
  std::int64_t casesLost = 0;
  bool exact = true;            // the numbers are exact: the damage kept the length
  std::int64_t resumedAt = -1;  // where whole cases begin again; -1: they do not
};

// Zero bytes that fill whole 512-byte sectors inside the cases of a Mac
// file: valid numbers, but the mark of a sector the media lost.
struct ZeroSectors {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t firstCase = 0;
  std::int64_t lastCase = 0;
  bool dropped = false;
};

struct HeaderRepair {
  std::string field;  // "precision", "variable count", ...
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string why;
};

// Consecutive intact cases: `count` records from `offset` in the data.
struct CaseRun {
  std::int64_t offset = 0;
  std::int64_t count = 0;
  std::int64_t firstNumber = 0;
};

struct SalvageOptions {
  std::optional<FileVariant> target;  // the output's form; none: the source's
  bool dropZeroSectors = false;
};

struct Salvage {
  std::string refusal;  // why nothing can be recovered; empty when a file can be written
  Wrapper wrapper;
  // The data: the input, the wrapper's fork or its decoding, or the bytes
  // with the transfer damage undone.
  const std::uint8_t* data = nullptr;
  std::int64_t dataSize = 0;
  std::int64_t dataOffset = 0;  // where the data stands in the input, when it is a part of it
  std::vector<std::uint8_t> ownData;
  std::string transferUndone;  // "LF to CR LF", "CR to CR LF"; empty: none
  std::int64_t transferBytesRemoved = 0;
  FileVariant form = FileVariant::pc;  // the data's
  FileVariant target = FileVariant::pc;
  SystemFileHeader header;  // as read, repairs made
  std::int64_t headerLength = 0;
  RecordShape shape;
  std::vector<HeaderRepair> repairs;
  std::vector<DamagedRegion> regions;
  std::vector<ZeroSectors> zeroSectors;
  std::vector<CaseRun> runs;
  std::vector<std::string> notes;  // what else was seen
  std::int64_t casesRecovered = 0;
  std::int64_t casesLost = 0;
  std::int64_t bytesSkipped = 0;
  std::int64_t uncertainAfter = -1;  // numbering uncertain after this byte of the data; -1: exact

  Salvage() = default;
  Salvage(const Salvage&) = delete;
  Salvage& operator=(const Salvage&) = delete;
  Salvage(Salvage&&) = default;
  Salvage& operator=(Salvage&&) = default;
};

// Salvages `size` bytes.
Salvage salvage(const std::uint8_t* bytes, std::int64_t size, const SalvageOptions& options = {});

// The located cases of data `data` of a header already read: fills runs,
// regions, zero sectors and the counts. Used by salvage and by the repairs.
void locateCases(Salvage& result, const SalvageOptions& options);

// The output: the header in the target form, then the recovered cases
// translated as a conversion would, then a PC file's trailer byte, handed
// to `write(bytes, count)` in pieces of up to about a megabyte. Returns
// false as soon as a write returns false.
template <class Write>
bool emitOutput(const Salvage& result, Write&& write);

// What salvage says, in words, one line each, and as one JSON object.
std::vector<std::string> reportLines(const Salvage& result);
// `source` and `output` are the names to put in the report.
std::string reportJson(const Salvage& result, const std::string& source, const std::string& output);

// The output's name for a source named `base`: its own name, less the
// suffix of the wrapper taken off (.bin of MacBinary, .hqx of BinHex, the
// ._ of an AppleDouble header file); never the name stored inside.
std::string salvageOutputName(const std::string& base, const Wrapper& wrapper);

// What a salvage sees in a file no reader takes, in a few words
// ("MacBinary II wrapper around a Macintosh-form file; PC framing breaks at
// byte 81,920"); empty when it sees nothing it could recover.
std::string salvageSight(const Salvage& result);

// A name as it may be printed: control bytes and backslashes as C escapes.
std::string escapedName(const std::string& name);

}  // namespace tramo

#include "salvage/emit.h"
