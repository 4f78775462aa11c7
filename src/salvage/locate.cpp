// Locating the intact cases. PC form: every record stands between length
// bytes that the header fixes, so each case is checked by its framing and,
// where the framing breaks, whole cases are found again at the first offset
// where four in a row frame exactly. Mac form: there is no framing; a tail
// that is not whole cases is dropped, and with character variables a case
// whose text does not read as text marks damage, after which whole cases
// are found again by their text.

#include <algorithm>

#include "format/pc_blocks.h"
#include "format/text.h"
#include "salvage/salvage.h"

namespace tramo {

namespace {

constexpr int casesToResume = 4;
constexpr std::int64_t sectorBytes = 512;

// The framing every PC case of this shape has: its length bytes, by place.
struct Framing {
  std::vector<int> places;
  std::vector<std::uint8_t> values;
  explicit Framing(const RecordShape& shape) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(shape.pcLength));
    putLengthBytes(record.data(), shape.dataLength);
    for (int at = 0; at < shape.dataLength; at += blockDataBytes) {
      const int inBlock = std::min(blockDataBytes, shape.dataLength - at);
      const int lead = framedOffsetOf(at) - 1;
      places.push_back(lead);
      places.push_back(lead + 1 + inBlock);
    }
    for (int place : places) values.push_back(record[static_cast<std::size_t>(place)]);
  }
  bool frames(const std::uint8_t* record) const {
    for (std::size_t i = 0; i < places.size(); ++i)
      if (record[places[i]] != values[i]) return false;
    return true;
  }
};

// Which bytes are text in the data's code page: not a control character
// and not a byte the code page lacks.
std::array<bool, 256> textBytes(FileVariant form) {
  std::array<bool, 256> text{};
  TextDecoder decoder;
  const bool opened = openDecoder(decoder, defaultEncoding(form)).empty() && decoder.singleByte;
  for (int b = 0; b < 256; ++b) {
    const bool control = b < 0x20 || b == 0x7F;
    text[static_cast<std::size_t>(b)] = opened ? !decoder.control[static_cast<std::size_t>(b)] &&
                                                     !decoder.undecodable[static_cast<std::size_t>(b)] && b != 0
                                               : !control;
  }
  // TAB, LF and CR are kept as text by decoding, but a character value that
  // holds them is rare; they count as text all the same.
  return text;
}

struct Walk {
  Salvage& result;
  const std::uint8_t* data;
  std::int64_t size;
  std::int64_t length;  // of one case in the data's form
  std::int64_t nextNumber = 1;
  bool exact = true;

  void keep(std::int64_t offset) {
    if (!result.runs.empty()) {
      CaseRun& last = result.runs.back();
      if (last.offset + last.count * length == offset && last.firstNumber + last.count == nextNumber) {
        ++last.count;
        ++nextNumber;
        ++result.casesRecovered;
        return;
      }
    }
    result.runs.push_back({offset, 1, nextNumber});
    ++nextNumber;
    ++result.casesRecovered;
  }

  // Takes back the last case kept, which ended at `end`: a shift that the
  // text shows after it may lie in its own text.
  bool unkeep(std::int64_t end) {
    if (result.runs.empty()) return false;
    CaseRun& last = result.runs.back();
    if (last.offset + last.count * length != end) return false;
    if (--last.count == 0) result.runs.pop_back();
    --nextNumber;
    --result.casesRecovered;
    return true;
  }

  // Bytes [start, end) held no case; whole cases resume at `end` (or not,
  // when it is the end of the data and `resumed` is false).
  void gap(std::int64_t start, std::int64_t end, std::string kind, bool resumed) {
    DamagedRegion region;
    region.start = start;
    region.end = end;
    const std::int64_t bytes = end - start;
    const bool kept = bytes % length == 0;
    if (kind.empty()) {
      if (kept) {
        const std::int64_t zeros = std::count(data + start, data + end, std::uint8_t{0});
        kind = zeros * 2 >= bytes ? "zero-filled" : "changed in place";
      } else {
        kind = "bytes lost or added";
      }
    }
    region.kind = kind;
    region.firstCaseLost = nextNumber;
    if (!resumed) {
      // What is left holds part of a case at most: counted as one lost
      // when there is more than slack to it.
      region.casesLost = bytes / length + (bytes % length != 0 && kind == "cut" ? 1 : 0);
    } else if (kept) {
      region.casesLost = bytes / length;
    } else {
      region.casesLost = std::max<std::int64_t>(1, (bytes + length / 2) / length);
      if (exact) result.uncertainAfter = start;
      exact = false;
    }
    region.exact = exact;
    region.resumedAt = resumed ? end : -1;
    nextNumber += region.casesLost;
    result.casesLost += region.casesLost;
    result.bytesSkipped += bytes;
    result.regions.push_back(region);
  }
};

void locatePc(Salvage& result) {
  const RecordShape& shape = result.shape;
  const Framing framing(shape);
  const std::uint8_t* data = result.data;
  const std::int64_t size = result.dataSize, length = shape.pcLength;
  Walk walk{result, data, size, length};
  const auto atEnd = [&](std::int64_t at) { return at == size || (at == size - 1 && data[at] == fileTrailerByte); };
  const auto framesAt = [&](std::int64_t at) { return at + length <= size && framing.frames(data + at); };
  // A case is kept when it frames and what follows begins another case or ends the file.
  const auto intact = [&](std::int64_t at) {
    if (!framesAt(at)) return false;
    const std::int64_t next = at + length;
    return atEnd(next) || (next < size && data[next] == framing.values[0]);
  };
  const auto resumesAt = [&](std::int64_t at) {
    int framed = 0;
    for (std::int64_t q = at; framed < casesToResume; q += length, ++framed) {
      if (atEnd(q)) return framed > 0;
      if (!framesAt(q)) return false;
    }
    return true;
  };
  std::int64_t at = result.headerLength;
  for (;;) {
    if (at == size - 1 && data[at] == fileTrailerByte) break;
    if (at == size) {
      result.notes.push_back("the trailer byte that ends a PC-form file is missing");
      break;
    }
    if (intact(at)) {
      walk.keep(at);
      at += length;
      continue;
    }
    std::int64_t resume = -1;
    for (std::int64_t q = at + 1; q < size; ++q)
      if (resumesAt(q)) {
        resume = q;
        break;
      }
    if (resume < 0) {
      walk.gap(at, size, size - at < length ? "cut" : "tail", false);
      break;
    }
    walk.gap(at, resume, "", true);
    at = resume;
  }
}

void locateMac(Salvage& result) {
  const RecordShape& shape = result.shape;
  const std::uint8_t* data = result.data;
  const std::int64_t size = result.dataSize, length = shape.dataLength;
  Walk walk{result, data, size, length};
  const std::array<bool, 256> text = textBytes(result.form);
  const auto isText = [&](std::int64_t at) {
    if (at + length > size) return false;
    for (std::int64_t i = at + shape.numericBytes; i < at + length; ++i)
      if (!text[data[i]]) return false;
    return true;
  };
  std::int64_t at = result.headerLength;
  const std::int64_t whole = (size - at) / length;
  const auto resumesAt = [&](std::int64_t q) {
    int read = 0;
    for (; read < casesToResume && q + length <= size; q += length, ++read)
      if (!isText(q)) return false;
    return read > 0;
  };
  // The text tells damage only when the file's text reads as text: four
  // cases in a row somewhere among its first, at whatever alignment.
  bool byText = false;
  if (shape.characterCount > 0 && whole >= casesToResume) {
    const std::int64_t last = std::min(size - casesToResume * length, at + 64 * length);
    for (std::int64_t q = at; q <= last && !byText; ++q) byText = resumesAt(q) && q + casesToResume * length <= size;
    if (!byText) result.notes.push_back("the cases' text does not read as text: damage is not located by it");
  }
  while (at + length <= size) {
    if (!byText || isText(at)) {
      walk.keep(at);
      at += length;
      continue;
    }
    std::int64_t bad = at + shape.numericBytes;
    while (text[data[bad]]) ++bad;
    std::int64_t resume = -1;
    for (std::int64_t q = at + 1; q + length <= size; ++q)
      if (resumesAt(q)) {
        resume = q;
        break;
      }
    std::int64_t start = at;
    if (resume >= 0 && (resume - at) % length != 0) {
      // A shift: it lies somewhere before the first byte that is not text,
      // perhaps in the text of the case before, perhaps in the numbers of
      // the case where whole cases seem to resume. Neither is kept.
      if (walk.unkeep(at)) start = at - length;
      if (bad >= resume && bad < resume + shape.numericBytes)
        resume = resume + 2 * length <= size && resumesAt(resume + length) ? resume + length : -1;
    }
    if (resume < 0) {
      walk.gap(start, size, "text", false);
      at = size;
      break;
    }
    walk.gap(start, resume, "", true);
    at = resume;
  }
  if (at < size) {
    walk.gap(at, size, "tail", false);
    if (!byText) {
      result.notes.push_back("the cases are not whole: bytes may have been lost or added anywhere before the end");
      if (result.uncertainAfter < 0) result.uncertainAfter = result.headerLength;
      for (auto& region : result.regions) region.exact = false;
    }
  }
}

// Whole sectors of zeros among the cases of a Mac file; with
// dropZeroSectors the cases they touch are taken out of the runs.
void findZeroSectors(Salvage& result, const SalvageOptions& options) {
  const std::int64_t length = result.shape.dataLength;
  const std::uint8_t* data = result.data;
  std::int64_t first = (result.headerLength + sectorBytes - 1) / sectorBytes * sectorBytes;
  for (std::int64_t s = first; s + sectorBytes <= result.dataSize; s += sectorBytes) {
    if (std::any_of(data + s, data + s + sectorBytes, [](std::uint8_t b) { return b != 0; })) continue;
    if (!result.zeroSectors.empty() && result.zeroSectors.back().end == s) {
      result.zeroSectors.back().end = s + sectorBytes;
      continue;
    }
    result.zeroSectors.push_back({s, s + sectorBytes, 0, 0, false});
  }
  std::vector<CaseRun> kept;
  for (ZeroSectors& zeros : result.zeroSectors) {
    // The cases touched, by number, from the run that holds them.
    zeros.firstCase = zeros.lastCase = 0;
    for (const CaseRun& run : result.runs) {
      const std::int64_t runEnd = run.offset + run.count * length;
      if (runEnd <= zeros.start || run.offset >= zeros.end) continue;
      const std::int64_t from = std::max<std::int64_t>(0, (zeros.start - run.offset) / length);
      const std::int64_t to = std::min(run.count - 1, (zeros.end - 1 - run.offset) / length);
      if (zeros.firstCase == 0) zeros.firstCase = run.firstNumber + from;
      zeros.lastCase = run.firstNumber + to;
    }
    // Zeros that also broke the text of a case are damage, not numbers.
    const bool brokeText = std::any_of(result.regions.begin(), result.regions.end(), [&](const DamagedRegion& region) {
      return region.start < zeros.end && region.end > zeros.start;
    });
    zeros.dropped = (options.dropZeroSectors || brokeText) && zeros.firstCase != 0;
  }
  if (std::none_of(result.zeroSectors.begin(), result.zeroSectors.end(),
                   [](const ZeroSectors& zeros) { return zeros.dropped; }))
    return;
  for (const CaseRun& run : result.runs) {
    std::int64_t from = 0;
    for (std::int64_t i = 0; i <= run.count; ++i) {
      bool touched = false;
      if (i < run.count) {
        const std::int64_t start = run.offset + i * length, end = start + length;
        for (const ZeroSectors& zeros : result.zeroSectors)
          if (zeros.dropped && start < zeros.end && end > zeros.start) touched = true;
      }
      if (i == run.count || touched) {
        if (i > from) kept.push_back({run.offset + from * length, i - from, run.firstNumber + from});
        if (touched) {
          --result.casesRecovered;
          ++result.casesLost;
        }
        from = i + 1;
      }
    }
  }
  result.runs = std::move(kept);
}

}  // namespace

void locateCases(Salvage& result, const SalvageOptions& options) {
  result.runs.clear();
  result.regions.clear();
  result.zeroSectors.clear();
  result.casesRecovered = result.casesLost = result.bytesSkipped = 0;
  result.uncertainAfter = -1;
  if (result.shape.empty()) {
    const std::int64_t rest = result.dataSize - result.headerLength;
    const std::int64_t expected = result.form == FileVariant::pc ? 1 : 0;
    if (rest != expected) {
      DamagedRegion region{result.headerLength, result.dataSize, "tail", 0, 0, true, -1};
      result.regions.push_back(region);
      result.bytesSkipped = std::max<std::int64_t>(0, rest);
    }
    return;
  }
  if (result.form == FileVariant::pc) {
    locatePc(result);
  } else {
    locateMac(result);
    findZeroSectors(result, options);
  }
}

}  // namespace tramo
