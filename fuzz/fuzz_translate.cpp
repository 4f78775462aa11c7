// Fuzz target for whole-file translation and the command-line tool on top of
// it. The first input byte picks the source form (bit 0 set: Mac, clear:
// PC); with bit 1 set it leaves the tool out (the tool finds its file from
// the host's root, which costs several directory listings per call, so
// inputs without it let the fuzzer spend more of its time on the library);
// with bit 5 set the cases of a valid file are repeated until it is larger
// than the DOS layer's buffer (see growPastBuffer; the tool is left out then
// too). So M and P stand for a Mac and a PC file as they are, m and p for
// the same grown large. The rest of the input is the file, written to a
// real file.
//
// Beyond not crashing or hanging:
// - the library's validity verdict matches a reading of the raw bytes done
//   here by offsets, and a file that is not valid is never translated: the
//   translation stops at its header and neither creates a destination nor
//   touches an existing one;
// - a valid file translates into exactly the bytes worked out here from the
//   source (header in the other form, each whole case reversed value by
//   value with the missing-value markers exchanged, the trailer byte for a
//   PC destination), so its size is header + whole cases + trailer;
// - translating the result back gives the source's header and data records
//   again, but for the opening code (chosen anew) and a double value that
//   equals the other form's marker (it comes back as its own form's
//   marker), and a third translation gives the first result byte for byte;
// - vtbtool info, export and convert on the file answer 0 exactly when it
//   is valid in exactly one form, and 1 otherwise; info's
//   JSON is UTF-8 and counts the same whole cases, its text shows no
//   control code of the file to the terminal, convert writes what the
//   translation writes and leaves no temporary file behind, and an export
//   into the source itself is refused with the source left as it was.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/system_file.h"
#include "format/translate_file.h"
#include "fuzz_files.h"
#include "vtbtool/vtbtool.h"

namespace tramo::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The oracle below walks files byte by byte. Left uninstrumented, it costs
// the fuzzer little and adds no coverage features of its own, so the corpus
// grows only for what the library and the tool do.
#define NOT_COVERED __attribute__((no_sanitize("coverage")))

void check(bool holds, const char* what) {
  if (!holds) propertyFailed(what);
}

FileVariant otherForm(FileVariant form) { return form == FileVariant::pc ? FileVariant::mac : FileVariant::pc; }

// A valid file as its raw bytes lay it out, found by offsets alone, without
// the library's reader.
struct Layout {
  FileVariant form = FileVariant::pc;
  std::uint32_t openingValue2 = 0, openingValue3 = 0, typeCode = 0, precision = 0;
  std::size_t commentsAt = 0;  // first comment record's data
  std::size_t commentStride = 0;
  std::size_t comments = 0;
  std::size_t namesAt = 0;
  std::size_t nameStride = 0;
  std::size_t variables = 0;
  int numeric = 0;
  int character = 0;
  int width = 0;
  std::size_t headerLength = 0;
  std::size_t dataLength = 0;    // L
  std::size_t recordLength = 0;  // L in the Mac form, L + 2 per block in the PC form
  std::size_t wholeCases = 0;    // as many as a translation reads
  bool endsInsideCase = false;   // two or more bytes after the last whole case
};

NOT_COVERED std::uint32_t little16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
NOT_COVERED std::uint32_t big32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

NOT_COVERED std::size_t pcRecordBytes(std::size_t dataLength) {
  return dataLength == 0 ? 2 : dataLength + 2 * ((dataLength + 127) / 128);
}

// The layout of `bytes` as a system file of `form`, or nothing when it is not
// a valid one. PC: lead byte, framed 6-byte opening record, framed 72-byte
// comments, framed 6-byte description, framed 12-byte names, each header
// record one block between two length bytes. Mac: 32-bit fields of which all
// but the variable count keep their value in the last byte, no framing.
NOT_COVERED std::optional<Layout> layoutOf(const Bytes& bytes, FileVariant form) {
  Layout lay;
  lay.form = form;
  const bool pc = form == FileVariant::pc;
  const std::size_t size = bytes.size();
  const std::size_t openingEnd = pc ? 9 : 12;
  if (size < openingEnd) return std::nullopt;
  std::uint32_t openingCode;
  if (pc) {
    openingCode = little16(bytes, 2);
    lay.openingValue2 = little16(bytes, 4);
    lay.openingValue3 = little16(bytes, 6);
    if (openingCode < 20 || openingCode > 40 || lay.openingValue2 > 10 || lay.openingValue3 > 10) return std::nullopt;
  } else {
    openingCode = bytes[3];
    lay.openingValue2 = bytes[7];
    lay.openingValue3 = bytes[11];
    if (openingCode < 10 || openingCode > 40) return std::nullopt;
  }
  lay.commentStride = pc ? 74 : 72;
  lay.commentsAt = openingEnd + (pc ? 1 : 0);
  for (std::size_t j = 0;; ++j) {
    if (j == 20) return std::nullopt;
    if (size < openingEnd + lay.commentStride * (j + 1)) return std::nullopt;
    if (bytes[lay.commentsAt + lay.commentStride * j] == '$') {
      lay.comments = j + 1;
      break;
    }
  }
  const std::size_t description = openingEnd + lay.commentStride * lay.comments + (pc ? 1 : 0);
  const std::size_t descriptionEnd = openingEnd + lay.commentStride * lay.comments + (pc ? 8 : 12);
  if (size < descriptionEnd) return std::nullopt;
  const std::uint32_t variables = pc ? little16(bytes, description) : big32(bytes, description);
  lay.typeCode = pc ? little16(bytes, description + 2) : bytes[description + 7];
  lay.precision = pc ? little16(bytes, description + 4) : bytes[description + 11];
  if (variables > 256) return std::nullopt;
  lay.variables = variables;
  lay.nameStride = pc ? 14 : 12;
  lay.namesAt = descriptionEnd + (pc ? 1 : 0);
  lay.headerLength = descriptionEnd + lay.nameStride * lay.variables;
  if (size < lay.headerLength) return std::nullopt;
  if (lay.typeCode < 1 || lay.typeCode > 9 || lay.precision < 1 || lay.precision > 2) return std::nullopt;

  lay.width = 4 * static_cast<int>(lay.precision);
  for (std::size_t i = 0; i < lay.variables; ++i)
    (bytes[lay.namesAt + lay.nameStride * i + 8] == '$' ? lay.character : lay.numeric)++;
  lay.dataLength = static_cast<std::size_t>(lay.numeric * lay.width + lay.character * 12);
  lay.recordLength = pc ? pcRecordBytes(lay.dataLength) : lay.dataLength;
  // Cases are read while two or more bytes remain; a PC case is whole once
  // its data bytes are there, its last length byte may be missing.
  const std::size_t data = size - lay.headerLength;
  if (lay.variables > 0) {
    lay.wholeCases = pc ? (data + 1) / lay.recordLength : data / lay.dataLength;
    const std::size_t used = lay.wholeCases * lay.recordLength;
    lay.endsInsideCase = data > used && data - used >= 2;
  }
  return lay;
}

// Data byte `d` of case `c` of the file.
NOT_COVERED inline std::uint8_t dataByte(const Bytes& bytes, const Layout& lay, std::size_t c, std::size_t d) {
  const std::size_t start = lay.headerLength + c * lay.recordLength;
  return bytes[lay.form == FileVariant::pc ? start + 1 + d + 2 * (d / 128) : start + d];
}

// Case `c`'s data bytes into `data`, which is reused from case to case:
// large files have hundreds of thousands of cases.
NOT_COVERED void caseData(const Bytes& bytes, const Layout& lay, std::size_t c, Bytes& data) {
  data.resize(lay.dataLength);
  for (std::size_t d = 0; d < lay.dataLength; ++d) data[d] = dataByte(bytes, lay, c, d);
}

NOT_COVERED void putLittle16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
NOT_COVERED void putBig32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
NOT_COVERED void putRaw(Bytes& out, const Bytes& from, std::size_t at, std::size_t count) {
  out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
             from.begin() + static_cast<std::ptrdiff_t>(at + count));
}

// One record in the PC form: blocks of at most 128 data bytes, each between
// length bytes; 129 on both sides of a block the record goes on after.
NOT_COVERED void putPcRecord(Bytes& out, const Bytes& data) {
  if (data.empty()) {
    out.insert(out.end(), {0, 0});
    return;
  }
  for (std::size_t start = 0; start < data.size(); start += 128) {
    const std::size_t remaining = data.size() - start;
    const std::uint8_t length = remaining > 128 ? 129 : static_cast<std::uint8_t>(remaining);
    out.push_back(length);
    putRaw(out, data, start, remaining > 128 ? 128 : remaining);
    out.push_back(length);
  }
}

// The markers, in file order, of the form they belong to.
constexpr std::uint8_t pcMarker[8] = {0xE3, 0x20, 0x79, 0xCF, 0xF9, 0x12, 0x68, 0xC7};
constexpr std::uint8_t macMarker[8] = {0xC7, 0x68, 0x12, 0xF9, 0xCF, 0x79, 0x20, 0xE1};

// What a translation of the valid file must write: the header in the other
// form with the opening code chosen by the variable count, every whole case
// with each value's bytes reversed and the source form's marker made the
// target form's, and the trailer byte when the target is the PC form.
NOT_COVERED Bytes expectedTranslation(const Bytes& bytes, const Layout& lay) {
  const bool toPc = lay.form == FileVariant::mac;
  const std::uint32_t openingCode = lay.variables <= 200 ? 20 : 40;
  Bytes out;
  if (toPc) {
    out.insert(out.end(), {75, 6});
    putLittle16(out, openingCode);
    putLittle16(out, lay.openingValue2);
    putLittle16(out, lay.openingValue3);
    out.push_back(6);
    for (std::size_t j = 0; j < lay.comments; ++j) {
      out.push_back(72);
      putRaw(out, bytes, lay.commentsAt + lay.commentStride * j, 72);
      out.push_back(72);
    }
    out.push_back(6);
    putLittle16(out, static_cast<std::uint32_t>(lay.variables));
    putLittle16(out, lay.typeCode);
    putLittle16(out, lay.precision);
    out.push_back(6);
    for (std::size_t i = 0; i < lay.variables; ++i) {
      out.push_back(12);
      putRaw(out, bytes, lay.namesAt + lay.nameStride * i, 12);
      out.push_back(12);
    }
  } else {
    putBig32(out, openingCode);
    putBig32(out, lay.openingValue2);
    putBig32(out, lay.openingValue3);
    for (std::size_t j = 0; j < lay.comments; ++j) putRaw(out, bytes, lay.commentsAt + lay.commentStride * j, 72);
    putBig32(out, static_cast<std::uint32_t>(lay.variables));
    putBig32(out, lay.typeCode);
    putBig32(out, lay.precision);
    for (std::size_t i = 0; i < lay.variables; ++i) putRaw(out, bytes, lay.namesAt + lay.nameStride * i, 12);
  }
  const std::size_t width = static_cast<std::size_t>(lay.width);
  out.reserve(out.size() + lay.wholeCases * (toPc ? pcRecordBytes(lay.dataLength) : lay.dataLength) + 1);
  Bytes data;
  for (std::size_t c = 0; c < lay.wholeCases; ++c) {
    caseData(bytes, lay, c, data);
    for (std::size_t i = 0; i < static_cast<std::size_t>(lay.numeric); ++i) {
      std::uint8_t* value = data.data() + width * i;
      const bool marker = width == 8 && std::memcmp(value, toPc ? macMarker : pcMarker, 8) == 0;
      for (std::size_t k = 0; k < width / 2; ++k) std::swap(value[k], value[width - 1 - k]);
      if (marker) std::memcpy(value, toPc ? pcMarker : macMarker, 8);
    }
    if (toPc)
      putPcRecord(out, data);
    else
      out.insert(out.end(), data.begin(), data.end());
  }
  if (toPc) out.push_back(130);
  return out;
}

// The round trip: `back` is `source` translated and translated back. Same
// header but for the opening code, same data records but for a double value
// equal to the other form's marker, which comes back as the own form's.
NOT_COVERED void checkCameBack(const Bytes& source, const Layout& from, const Bytes& back, const Layout& again) {
  check(again.form == from.form, "round trip changed the form");
  check(again.openingValue2 == from.openingValue2 && again.openingValue3 == from.openingValue3,
        "round trip changed the opening values");
  check(again.typeCode == from.typeCode && again.precision == from.precision,
        "round trip changed the type code or precision");
  check(again.comments == from.comments && again.variables == from.variables, "round trip changed the header's shape");
  for (std::size_t j = 0; j < from.comments; ++j)
    check(std::memcmp(source.data() + from.commentsAt + from.commentStride * j,
                      back.data() + again.commentsAt + again.commentStride * j, 72) == 0,
          "round trip changed a comment record");
  for (std::size_t i = 0; i < from.variables; ++i)
    check(std::memcmp(source.data() + from.namesAt + from.nameStride * i,
                      back.data() + again.namesAt + again.nameStride * i, 12) == 0,
          "round trip changed a name");
  const std::uint32_t openingCode = from.form == FileVariant::pc ? little16(back, 2) : big32(back, 0);
  check(openingCode == (from.variables <= 200 ? 20u : 40u), "round trip opening code not chosen anew");
  check(again.wholeCases == from.wholeCases && !again.endsInsideCase, "round trip lost or added cases");
  const std::uint8_t* otherMarker = from.form == FileVariant::pc ? macMarker : pcMarker;
  const std::uint8_t* ownMarker = from.form == FileVariant::pc ? pcMarker : macMarker;
  Bytes otherInOwnOrder(otherMarker, otherMarker + 8);
  std::reverse(otherInOwnOrder.begin(), otherInOwnOrder.end());
  Bytes expected, cameBack;
  for (std::size_t c = 0; c < from.wholeCases; ++c) {
    caseData(source, from, c, expected);
    if (from.width == 8)
      for (int i = 0; i < from.numeric; ++i) {
        std::uint8_t* value = expected.data() + 8 * i;
        if (std::memcmp(value, otherInOwnOrder.data(), 8) == 0) std::memcpy(value, ownMarker, 8);
      }
    caseData(back, again, c, cameBack);
    check(cameBack == expected, "round trip changed a data record");
  }
}

// A translation that must not happen: it stops at the source's header,
// creates no destination and leaves an existing one as it was.
void checkRefused(Dos& dos, FileVariant form, const char* source) {
  removeScratchFile("NEVER.SYS");
  FileTranslation refused = translateFile(dos, form, source, "NEVER.SYS");
  check(refused.failedStep == TranslationStep::readHeader && refused.casesWritten == 0,
        "an invalid file was translated");
  check(ioResult(dos) == 0, "an error left pending after a refused translation");
  check(!scratchFileExists("NEVER.SYS"), "a refused translation created its destination");

  static const std::uint8_t kept[] = {'K', 'E', 'P', 'T', 0, 0x82, 0x4B};
  putScratchFile("KEPT.SYS", kept, sizeof kept);
  refused = translateFile(dos, form, source, "KEPT.SYS");
  check(refused.failedStep == TranslationStep::readHeader, "an invalid file was translated");
  check(scratchFileBytes("KEPT.SYS") == Bytes(kept, kept + sizeof kept), "a refused translation wrote its destination");
}

// Translates `source` into `destination` (any old content there is
// replaced) and checks the result against the expected bytes.
Bytes translateChecked(Dos& dos, const Layout& lay, const Bytes& sourceBytes, const char* source,
                       const char* destination) {
  putScratchFile(destination, sourceBytes.data(), sourceBytes.size());  // to be replaced, not appended to
  const FileTranslation done = translateFile(dos, lay.form, source, destination);
  check(done.failedStep == TranslationStep::none, "a valid file failed to translate");
  check(ioResult(dos) == 0, "an error left pending after a translation");
  check(done.casesWritten == static_cast<std::int64_t>(lay.wholeCases), "whole cases not all translated");
  check(done.sourceEnded == lay.endsInsideCase, "an incomplete last case not reported as such");
  Bytes written = scratchFileBytes(destination);
  const bool toPc = lay.form == FileVariant::mac;
  SystemFileHeader header;
  check((lay.form == FileVariant::pc ? readPcHeader : readMacHeader)(dos, source, header), "valid header unreadable");
  const std::size_t headerLength =
      static_cast<std::size_t>(toPc ? pcHeaderLength(header.commentBytes, header.variableCount)
                                    : macHeaderLength(header.commentBytes, header.variableCount));
  const std::size_t recordLength = toPc ? pcRecordBytes(lay.dataLength) : lay.dataLength;
  check(written.size() == headerLength + lay.wholeCases * recordLength + (toPc ? 1 : 0),
        "destination is not a header, whole cases and the trailer");
  check(written == expectedTranslation(sourceBytes, lay), "destination bytes differ from the translation");
  return written;
}

NOT_COVERED bool isUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t follow;
    if (lead < 0x80)
      follow = 0;
    else if (lead >= 0xC2 && lead <= 0xDF)
      follow = 1;
    else if ((lead & 0xF0) == 0xE0)
      follow = 2;
    else if (lead >= 0xF0 && lead <= 0xF4)
      follow = 3;
    else
      return false;
    if (i + follow >= text.size() && follow > 0) return false;
    for (std::size_t k = 1; k <= follow; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

std::FILE* devNull() {
  static std::FILE* file = std::fopen("/dev/null", "w");
  if (!file) propertyFailed("cannot open /dev/null");
  return file;
}

// What vtbtool makes of the file: a file valid in exactly one form is read
// as that form, whatever its first bytes hold; one valid in both or neither
// is refused.
void checkTool(const Bytes& fileBytes, const std::string& name) {
  const std::string path = scratchHostPath(name);
  const std::optional<Layout> asPc = layoutOf(fileBytes, FileVariant::pc),
                              asMac = layoutOf(fileBytes, FileVariant::mac);
  const FileVariant claimed = asPc ? FileVariant::pc : FileVariant::mac;
  const std::optional<Layout> lay = asPc && asMac ? std::nullopt : asPc ? asPc : asMac;
  const int expected = lay ? exitSuccess : exitSomeFileFailed;

  char* json = nullptr;
  std::size_t jsonSize = 0;
  std::FILE* jsonOut = ::open_memstream(&json, &jsonSize);
  if (!jsonOut) propertyFailed("cannot open a memory stream");
  const int info = runVtbtool({"info", "--json", path}, jsonOut, devNull());
  std::fclose(jsonOut);
  const std::string text(json, jsonSize);
  std::free(json);
  check(info == expected, "info --json: wrong exit status");
  check(isUtf8(text), "info --json: output is not UTF-8");
  if (lay) {
    const std::size_t used = lay->headerLength + lay->wholeCases * (lay->variables ? lay->recordLength : 0) +
                             (claimed == FileVariant::pc ? 1 : 0);
    const std::string counts = "\"wholeCases\": " + std::to_string(lay->wholeCases) + ", \"leftoverBytes\": " +
                               std::to_string(fileBytes.size() > used ? fileBytes.size() - used : 0);
    // The count ends where the next field or the object does.
    const std::size_t at = text.find(counts);
    check(at != std::string::npos && at + counts.size() < text.size() &&
              (text[at + counts.size()] == ',' || text[at + counts.size()] == '}'),
          "info --json: wrong case count");
  } else {
    check(text.find("\"valid\": false") != std::string::npos, "info --json: invalid file not said to be so");
  }
  std::FILE* textOut = ::open_memstream(&json, &jsonSize);
  if (!textOut) propertyFailed("cannot open a memory stream");
  check(runVtbtool({"info", path}, textOut, devNull()) == expected, "info: wrong exit status");
  std::fclose(textOut);
  const std::string shown(json, jsonSize);
  std::free(json);
  // Meant for a terminal: no byte of the file may reach it as a control code.
  check(isUtf8(shown), "info: output is not UTF-8");
  check(std::none_of(shown.begin(), shown.end(), [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7F; }),
        "info: a control code reaches the terminal");
  check(runVtbtool({"export", "--threads", "2", path}, devNull(), devNull()) == expected, "export: wrong exit status");
  check(runVtbtool({"export", "-o", path, path}, devNull(), devNull()) == exitSomeFileFailed,
        "export: the source itself taken as the output");
  check(scratchFileBytes(name) == fileBytes, "export: the source was overwritten");

  const std::string outDir = scratchHostPath("OUT");
  removeScratchFile("OUT");
  std::filesystem::create_directory(outDir);
  check(runVtbtool({"convert", "-o", outDir, "--force", path}, devNull(), devNull()) == expected,
        "convert: wrong exit status");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(outDir)) left.push_back(entry.path().filename());
  if (lay) {
    check(left.size() == 1 && left[0] == std::filesystem::path(path).filename(), "convert: wrong files written");
    check(scratchFileBytes("OUT/" + left[0]) == expectedTranslation(fileBytes, *lay), "convert: wrong bytes written");
  } else {
    check(left.empty(), "convert: an invalid file left a file behind");
  }
}

// Inputs are a few kilobytes, far less than the DOS layer's buffer, so a
// translation never meets a record that straddles the buffer's end or a run
// of buffered records that fills the destination's buffer. Repeating the
// bytes after a valid header until the file is larger than the buffer gets
// there; false when there is no valid header or nothing after it.
NOT_COVERED bool growPastBuffer(Bytes& bytes, FileVariant form) {
  const std::optional<Layout> lay = layoutOf(bytes, form);
  if (!lay || bytes.size() == lay->headerLength) return false;
  const Bytes cases(bytes.begin() + static_cast<std::ptrdiff_t>(lay->headerLength), bytes.end());
  bytes.reserve(dosBufferSize + 2 * 4096 + cases.size());
  // The cases alone fill more than a buffer, past its end by an amount the
  // input decides, so that the record the buffer's end cuts is cut at
  // different places.
  while (bytes.size() - lay->headerLength <= dosBufferSize + cases.size() % 4096)
    bytes.insert(bytes.end(), cases.begin(), cases.end());
  return true;
}

}  // namespace
}  // namespace tramo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tramo;
  using namespace tramo::fuzz;
  if (size < 1) return 0;
  const FileVariant form = (data[0] & 1) ? FileVariant::mac : FileVariant::pc;
  Bytes source(data + 1, data + size);
  const bool large = (data[0] & 0x20) && growPastBuffer(source, form);
  Dos& dos = scratchDos();
  putScratchFile("SOURCE.SYS", source.data(), source.size());

  const std::optional<Layout> lay = layoutOf(source, form);
  const bool valid = isValidFile(dos, form, "SOURCE.SYS");
  check(ioResult(dos) == 0, "an error left pending after the validity check");
  check(valid == lay.has_value(), "validity verdict differs from the file's bytes");
  SystemFileHeader header;
  check(headerProblem(dos, form, "SOURCE.SYS", header).empty() == valid, "header problem disagrees with validity");

  if (!valid) {
    checkRefused(dos, form, "SOURCE.SYS");
  } else {
    const Bytes first = translateChecked(dos, *lay, source, "SOURCE.SYS", "FIRST.SYS");
    const FileVariant to = otherForm(form);
    const std::optional<Layout> firstLay = layoutOf(first, to);
    // The PC reader refuses opening values above 10, which a Mac file may hold
    // and its translation carries over: such a result is not translated back.
    const bool readableBack = to == FileVariant::mac || (lay->openingValue2 <= 10 && lay->openingValue3 <= 10);
    check(firstLay.has_value() == readableBack, "translation result judged wrongly by its bytes");
    check(isValidFile(dos, to, "FIRST.SYS") == readableBack, "translation result judged wrongly");
    if (!readableBack) {
      checkRefused(dos, to, "FIRST.SYS");
    } else {
      const Bytes back = translateChecked(dos, *firstLay, first, "FIRST.SYS", "BACK.SYS");
      const std::optional<Layout> backLay = layoutOf(back, form);
      check(backLay.has_value(), "round trip result not valid");
      checkCameBack(source, *lay, back, *backLay);
      const Bytes third = translateChecked(dos, *backLay, back, "BACK.SYS", "THIRD.SYS");
      check(third == first, "a third translation differs from the first");
    }
  }

  if (!(data[0] & 2) && !large) checkTool(source, "SOURCE.SYS");
  return 0;
}
