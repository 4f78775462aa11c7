// The report of a salvage: lines of words for standard error, and one JSON
// object for --report and the Python module.

#include <cstdio>
#include <ctime>

#include "salvage/salvage.h"

namespace tramo {

namespace {

std::string number(std::int64_t n) {
  // Thousands grouped with commas, as people read byte offsets.
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one with six
    // left and one with three left, giving 1,234,567. The test on i keeps 123456 from starting
    // with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Takes seconds since the start of 1970 and gives UTC, which the closing Z states. A time that
// cannot be broken into calendar fields gives "?" instead of failing the report.
std::string isoDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (::gmtime_r(&t, &parts) == nullptr) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

const char* formWords(FileVariant form) { return form == FileVariant::pc ? "PC" : "Macintosh"; }

// Only exactly 1 takes the singular, so zero reads "0 cases".
std::string cases(std::int64_t n) { return number(n) + (n == 1 ? " case" : " cases"); }

// A JSON string; bytes that are not UTF-8 (or are controls) escaped as
// \u00XX of the byte, so that nothing is lost of a stored name.
std::string json(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

// Makes a stored name printable on one line of ASCII. Other bytes become three octal digits, so
// 0xCA is written \312, and the fixed width keeps a digit that follows from being read as part of
// the escape. The backslash is doubled so that one in the name cannot pass for an escape.
std::string escapedName(const std::string& name) {
  std::string out;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out;
}

// Sums up in one phrase what was found: form and wrapper, then transfer damage, header repairs and
// the first damaged region, joined by semicolons. It is empty after a refusal or when no case was
// recovered, so callers must expect an empty string.
std::string salvageSight(const Salvage& r) {
  if (!r.refusal.empty() || r.casesRecovered == 0) return {};
  std::vector<std::string> parts;
  const std::string form = std::string(r.form == FileVariant::pc ? "a PC" : "a Macintosh") + "-form file";
  if (r.wrapper.kind != WrapperKind::none)
    parts.push_back("a " + std::string(wrapperName(r.wrapper.kind)) + " wrapper around " + form);
  else
    parts.push_back(form);
  if (!r.transferUndone.empty()) parts.push_back("damaged by a text-mode transfer (" + r.transferUndone + ")");
  for (const HeaderRepair& repair : r.repairs)
    parts.push_back("its header's " + repair.field + " contradicts the rest");
  // Only the first region is described; reportLines lists them all.
  if (!r.regions.empty()) {
    const DamagedRegion& first = r.regions.front();
    if (r.form == FileVariant::pc)
      parts.push_back("PC framing breaks at byte " + number(first.start));
    else
      parts.push_back(first.kind == "tail" ? number(first.end - first.start) + " bytes after the last whole case"
                                           : "its text breaks at byte " + number(first.start));
  }
  std::string sight;
  for (const std::string& part : parts) sight += (sight.empty() ? "" : "; ") + part;
  return sight;
}

// Builds the lines in the order the layers were dealt with: wrapper, transfer, header, then data,
// with the totals last.
std::vector<std::string> reportLines(const Salvage& r) {
  std::vector<std::string> lines;
  const Wrapper& w = r.wrapper;
  if (w.kind != WrapperKind::none) {
    std::string line = std::string(wrapperName(w.kind)) + " wrapper removed";
    if (!w.storedName.empty()) line += " (stored name \"" + escapedName(w.storedName) + "\")";
    // The date is tested for presence, so a missing one leaves no words behind.
    if (w.created) line += ", created " + isoDate(*w.created);
    if (w.modified) line += ", modified " + isoDate(*w.modified);
    lines.push_back(line);
    if (!w.damage.empty()) lines.push_back("the data fork is damaged: " + w.damage);
  }
  if (!r.transferUndone.empty())
    lines.push_back("text-mode transfer damage undone (" + r.transferUndone + "): " + number(r.transferBytesRemoved) +
                    " bytes removed");
  // After a refusal the fields below describe no result, so the lines stop here. The refusal text
  // itself is not among them.
  if (!r.refusal.empty()) return lines;
  for (const HeaderRepair& repair : r.repairs)
    lines.push_back("header repaired: " + repair.field + " " + number(repair.from) + " -> " + number(repair.to) + " (" +
                    repair.why + ")");
  for (const DamagedRegion& region : r.regions) {
    // A region's end is the first byte after it, while the line names the last byte inside: start
    // 100 and end 200 read "bytes 100 to 199".
    std::string line = "bytes " + number(region.start) + " to " + number(region.end - 1) + " (" + region.kind + "): ";
    // Case numbers are given only when the loss is exact: 3 lost from case 5 reads "cases 5 to 7",
    // since 5 + 3 - 1 = 7. Otherwise only an approximate count is printed.
    if (region.casesLost == 0)
      line +=
          region.kind == "tail" ? "not a whole case (slack, padding or part of a cut case), dropped" : "no case lost";
    else if (region.exact)
      line += cases(region.casesLost) + " lost (" +
              (region.casesLost == 1 ? "case " + number(region.firstCaseLost)
                                     : "cases " + number(region.firstCaseLost) + " to " +
                                           number(region.firstCaseLost + region.casesLost - 1)) +
              ")";
    else
      line += "about " + cases(region.casesLost) + " lost";
    // A negative resumedAt means that no whole cases were found after the region.
    line += region.resumedAt >= 0 ? "; whole cases resume at byte " + number(region.resumedAt) : "";
    lines.push_back(line);
  }
  // Kept zeros are listed too, so that the reader can decide whether they are real values.
  for (const ZeroSectors& zeros : r.zeroSectors)
    lines.push_back(
        "bytes " + number(zeros.start) + " to " + number(zeros.end - 1) + " are whole sectors of zeros (cases " +
        number(zeros.firstCase) + " to " + number(zeros.lastCase) +
        "): " + (zeros.dropped ? "dropped" : "kept, as zeros are valid numbers; --drop-zero-sectors drops them"));
  for (const std::string& note : r.notes) lines.push_back(note);
  // A negative value means that the numbering is not in doubt; byte 0 would still be reported.
  if (r.uncertainAfter >= 0) lines.push_back("numbering uncertain after byte " + number(r.uncertainAfter));
  lines.push_back(std::string(formWords(r.form)) + "-form file: " + cases(r.casesRecovered) + " recovered, " +
                  cases(r.casesLost) + " lost, " + number(r.bytesSkipped) + " bytes skipped" +
                  (r.target != r.form ? std::string("; written in ") + formWords(r.target) + " form" : ""));
  return lines;
}

// Writes the object by hand, with the keys in a fixed order. Numbers go through std::to_string and
// not number(), because a grouping comma would break the JSON.
std::string reportJson(const Salvage& r, const std::string& source, const std::string& output) {
  std::string out = "{\"source\": " + json(source) + ", \"output\": " + (output.empty() ? "null" : json(output));
  // True means that the salvage was not refused; it can stand beside a casesRecovered of 0.
  out += ", \"recovered\": " + std::string(r.refusal.empty() ? "true" : "false");
  if (!r.refusal.empty()) out += ", \"reason\": " + json(r.refusal);
  const Wrapper& w = r.wrapper;
  if (w.kind == WrapperKind::none) {
    out += ", \"wrapper\": null";
  } else {
    out += ", \"wrapper\": {\"kind\": " + json(wrapperName(w.kind)) + ", \"storedName\": " + json(w.storedName);
    out += ", \"created\": " + (w.created ? json(isoDate(*w.created)) : "null");
    out += ", \"modified\": " + (w.modified ? json(isoDate(*w.modified)) : "null");
    out += ", \"damage\": " + (w.damage.empty() ? "null" : json(w.damage));
    // The offset sits inside the wrapper object, so it is not given for a file without a wrapper;
    // a negative one is written as null.
    out += ", \"dataOffset\": " + (r.dataOffset >= 0 ? std::to_string(r.dataOffset) : "null") + "}";
  }
  out += ", \"transferDamage\": ";
  out += r.transferUndone.empty() ? "null"
                                  : "{\"undone\": " + json(r.transferUndone) +
                                        ", \"bytesRemoved\": " + std::to_string(r.transferBytesRemoved) + "}";
  // From here to bytesSkipped the keys exist only without a refusal, so a reader must look at
  // "recovered" before using them.
  if (r.refusal.empty()) {
    out += ", \"form\": " + json(r.form == FileVariant::pc ? "pc" : "mac");
    out += ", \"outputForm\": " + json(r.target == FileVariant::pc ? "pc" : "mac");
    out += ", \"headerRepairs\": [";
    // The separator goes before each element but the first, so an empty list comes out as [].
    for (std::size_t i = 0; i < r.repairs.size(); ++i)
      out += std::string(i ? ", " : "") + "{\"field\": " + json(r.repairs[i].field) +
             ", \"from\": " + std::to_string(r.repairs[i].from) + ", \"to\": " + std::to_string(r.repairs[i].to) +
             ", \"why\": " + json(r.repairs[i].why) + "}";
    out += "], \"damagedRegions\": [";
    for (std::size_t i = 0; i < r.regions.size(); ++i) {
      const DamagedRegion& g = r.regions[i];
      // Here the end stays the first byte after the region, unlike in reportLines: the region
      // shown there as 100 to 199 has an end of 200.
      out += std::string(i ? ", " : "") + "{\"start\": " + std::to_string(g.start) +
             ", \"end\": " + std::to_string(g.end) + ", \"kind\": " + json(g.kind) +
             ", \"firstCaseLost\": " + std::to_string(g.firstCaseLost) +
             ", \"casesLost\": " + std::to_string(g.casesLost) + ", \"exact\": " + (g.exact ? "true" : "false") +
             ", \"resumedAt\": " + (g.resumedAt >= 0 ? std::to_string(g.resumedAt) : "null") + "}";
    }
    out += "], \"zeroSectors\": [";
    for (std::size_t i = 0; i < r.zeroSectors.size(); ++i) {
      const ZeroSectors& z = r.zeroSectors[i];
      // Cases are numbered from 1, so a firstCase and lastCase of 0 mean that the zeros touch no
      // kept run.
      out += std::string(i ? ", " : "") + "{\"start\": " + std::to_string(z.start) +
             ", \"end\": " + std::to_string(z.end) + ", \"firstCase\": " + std::to_string(z.firstCase) +
             ", \"lastCase\": " + std::to_string(z.lastCase) + ", \"dropped\": " + (z.dropped ? "true" : "false") + "}";
    }
    out += "], \"notes\": [";
    for (std::size_t i = 0; i < r.notes.size(); ++i) out += std::string(i ? ", " : "") + json(r.notes[i]);
    out += "], \"numberingUncertainAfter\": " + (r.uncertainAfter >= 0 ? std::to_string(r.uncertainAfter) : "null");
    out += ", \"casesRecovered\": " + std::to_string(r.casesRecovered) +
           ", \"casesLost\": " + std::to_string(r.casesLost) + ", \"bytesSkipped\": " + std::to_string(r.bytesSkipped);
  }
  // Closes the outer object, which both the refused and the full form leave open.
  return out + "}";
}

}  // namespace tramo
