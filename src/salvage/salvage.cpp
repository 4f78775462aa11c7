// The order of a salvage: the wrapper taken off, the header read in the
// form it reads in (or repaired), the cases located; and when the data is
// not whole, the text-mode transfer damage undone where the undone data is.

#include "salvage/salvage.h"

#include <strings.h>

#include <algorithm>

#include "salvage/header_scan.h"
#include "salvage/repair.h"

namespace tramo {

namespace {

// Reads the header in the form it is valid in, or repairs it, and locates
// the cases. False, with the refusal set, when no header can be had.
bool readData(Salvage& result, const SalvageOptions& options) {
  const HeaderScan pc = scanHeader(FileVariant::pc, result.data, result.dataSize);
  const HeaderScan mac = scanHeader(FileVariant::mac, result.data, result.dataSize);
  const HeaderScan* chosen = pc.valid ? &pc : mac.valid ? &mac : nullptr;
  bool repaired = false;
  if (chosen != nullptr) {
    result.form = chosen == &pc ? FileVariant::pc : FileVariant::mac;
    result.header = chosen->header;
    result.headerLength = chosen->length;
    result.shape = recordShapeOf(result.header);
    if (result.form == FileVariant::pc && !pc.framingIntact)
      result.notes.push_back(
          "a length byte of the header differs from what a writer puts; the header reads all the same");
  } else {
    // Opening values the reader stops at, and a code out of range, are
    // no damage to the rest: read past them, and settle them below.
    const FileVariant looks =
        result.dataSize > 0 && result.data[0] == fileLeadByte ? FileVariant::pc : FileVariant::mac;
    const HeaderScan past = scanHeader(looks, result.data, result.dataSize, {.anyOpening = true});
    const std::string problem = past.complete ? rangeProblem(looks, past.header) : past.problem;
    const bool openingOnly = past.complete && (problem.starts_with("opening") || problem.starts_with("an opening"));
    if (past.complete && problem.starts_with("type code")) {
      result.refusal = problem + ", and nothing in the file tells its value";
      return false;
    }
    if (openingOnly && dataFits(looks, past.header, past.length, result.data, result.dataSize)) {
      result.form = looks;
      result.header = past.header;
      result.headerLength = past.length;
      result.shape = recordShapeOf(result.header);
    } else if (!repairHeader(result)) {
      const HeaderScan& shown = looks == FileVariant::pc ? pc : mac;
      result.refusal = "not a system file of either form (" +
                       std::string(looks == FileVariant::pc ? "PC" : "Macintosh") + " form: " + shown.problem + "); " +
                       result.refusal;
      return false;
    }
    repaired = true;
  }
  locateCases(result, options);
  // A header that reads but that the data contradicts (it is not whole
  // cases under it): another reading of a field may fit.
  if (!repaired && !result.regions.empty()) {
    Salvage other;
    other.data = result.data;
    other.dataSize = result.dataSize;
    if (repairHeader(other)) {
      result.form = other.form;
      result.header = other.header;
      result.headerLength = other.headerLength;
      result.shape = other.shape;
      result.repairs = other.repairs;
      locateCases(result, options);
    }
  }
  // The opening code is written anew (20 or 40 by the variable count);
  // one out of range in the source is reported.
  const int lowest = result.form == FileVariant::pc ? 20 : 10;
  if (result.header.openingCode < lowest || result.header.openingCode > 40) {
    const int written = result.header.variableCount <= 200 ? 20 : 40;
    result.repairs.push_back({"opening code", result.header.openingCode, written,
                              "out of range and fixed by nothing in the file: the value a writer puts"});
    result.header.openingCode = written;
  }
  return true;
}

bool whole(const Salvage& result) { return result.refusal.empty() && result.regions.empty() && result.repairs.empty(); }

// Text-mode damage: every LF (or every CR) given a CR (an LF) beside it.
std::vector<std::uint8_t> undone(const std::uint8_t* data, std::int64_t size, bool lfBecameCrLf,
                                 std::int64_t& removed) {
  removed = 0;
  for (std::int64_t i = 0; i < size; ++i) {
    const bool pair = i + 1 < size && data[i] == '\r' && data[i + 1] == '\n';
    // A byte the translation would not have left alone: not this damage.
    if (lfBecameCrLf ? data[i] == '\n' && (i == 0 || data[i - 1] != '\r') : data[i] == '\r' && !pair) {
      removed = 0;
      return {};
    }
    if (pair) ++removed;
  }
  if (removed == 0) return {};
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(size - removed));
  for (std::int64_t i = 0; i < size; ++i) {
    const bool pair = i + 1 < size && data[i] == '\r' && data[i + 1] == '\n';
    if (pair && lfBecameCrLf) continue;  // the CR put before an LF
    out.push_back(data[i]);
    if (pair) ++i;  // the LF put after a CR
  }
  return out;
}

// The output's form, and what it cannot hold.
void settleTarget(Salvage& result, const SalvageOptions& options) {
  result.target = options.target.value_or(result.form);
  if (result.target == FileVariant::pc && (result.header.openingValue2 > 10 || result.header.openingValue3 > 10))
    result.refusal = "its opening values (" + std::to_string(result.header.openingValue2) + ", " +
                     std::to_string(result.header.openingValue3) +
                     ") lie outside the 0 to 10 of a PC-form file and nothing in it tells others: salvage it --to mac";
}

}  // namespace

Salvage salvage(const std::uint8_t* bytes, std::int64_t size, const SalvageOptions& options) {
  Salvage result;
  result.wrapper = readWrapper(bytes, size);
  const Wrapper& wrapper = result.wrapper;
  if (wrapper.headerOnly) {
    result.refusal = "an AppleDouble header file: it holds no data fork";
    return result;
  }
  if (!wrapper.problem.empty()) {
    result.refusal = wrapper.problem;
    return result;
  }
  if (wrapper.isDecoded) {
    result.ownData = std::move(result.wrapper.decoded);
    result.data = result.ownData.data();
    result.dataSize = static_cast<std::int64_t>(result.ownData.size());
    result.dataOffset = -1;
  } else if (wrapper.kind != WrapperKind::none) {
    result.data = bytes + wrapper.forkOffset;
    result.dataSize = wrapper.forkLength;
    result.dataOffset = wrapper.forkOffset;
  } else {
    result.data = bytes;
    result.dataSize = size;
  }
  if (result.dataSize == 0) {
    result.refusal = wrapper.kind == WrapperKind::none ? "empty" : "the data fork is empty";
    return result;
  }
  const bool read = readData(result, options);
  if (!whole(result)) {
    for (bool lfBecameCrLf : {true, false}) {
      Salvage trial;
      trial.ownData = undone(result.data, result.dataSize, lfBecameCrLf, trial.transferBytesRemoved);
      if (trial.transferBytesRemoved == 0) continue;
      trial.data = trial.ownData.data();
      trial.dataSize = static_cast<std::int64_t>(trial.ownData.size());
      if (!readData(trial, options) || !whole(trial)) continue;
      trial.wrapper = std::move(result.wrapper);
      trial.dataOffset = -1;
      trial.transferUndone = lfBecameCrLf ? "LF to CR LF" : "CR to CR LF";
      settleTarget(trial, options);
      return trial;
    }
  }
  if (!read) return result;
  settleTarget(result, options);
  return result;
}

std::string salvageOutputName(const std::string& base, const Wrapper& wrapper) {
  const auto endsWith = [&](const char* suffix) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    return base.size() > n && strcasecmp(base.c_str() + base.size() - n, suffix) == 0;
  };
  const WrapperKind kind = wrapper.kind;
  const bool macBinary =
      kind == WrapperKind::macBinary1 || kind == WrapperKind::macBinary2 || kind == WrapperKind::macBinary3;
  if ((macBinary && endsWith(".bin")) || (kind == WrapperKind::binHex && endsWith(".hqx")))
    return base.substr(0, base.size() - 4);
  if (wrapper.headerOnly && base.starts_with("._") && base.size() > 2) return base.substr(2);
  return base;
}

void emitCases(const Salvage& result, const std::uint8_t* in, std::int64_t count, std::uint8_t* out) {
  if (result.target == result.form) {
    std::copy(in, in + count * result.shape.length(result.form), out);
    return;
  }
  translateRecords(result.form, result.shape, in, out, count);
}

}  // namespace tramo
