/*
 * Translates the text inside an already converted file from the source form's code page to the
 * target's, overwriting it in place. recodeConversion has makeRecoding build a 256-entry byte
 * table, passes it to recodeFileText and reports the counts gathered on the way. recodeFileText
 * works out where text lies in the file: first the comment records, then the variable names, then
 * the character part of the cases. One byte becomes one byte, so nothing in the file moves.
 */
#include "vtbtool/recode.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "format/pc_blocks.h"
#include "format/text.h"

namespace tramo {

// Decodes each high byte with the source page and encodes its character with the target page: from
// Mac OS Roman, 0x8E (é) becomes 0x82. When a problem is returned the table has not been filled
// and must not be used.
std::string makeRecoding(FileVariant source, Recoding& recoding) {
  const FileVariant target = source == FileVariant::pc ? FileVariant::mac : FileVariant::pc;
  TextDecoder decoder;
  if (std::string problem = openDecoder(decoder, defaultEncoding(source)); !problem.empty()) return problem;
  TextEncoder encoder;
  if (std::string problem = openEncoder(encoder, defaultEncoding(target)); !problem.empty()) return problem;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    // This identity entry stays for ASCII and for bytes without a counterpart, which leave the
    // loop before it is replaced.
    recoding.byteFor[byte] = byte;
    if (b < 0x80) continue;
    std::string bytes;
    // A result of several bytes also counts as no counterpart, because text rewritten in place has
    // no room to grow.
    if (decoder.undecodable[byte] || decoder.control[byte] ||
        !encodeText(encoder, decoder.table[byte], bytes).empty() || bytes.size() != 1) {
      recoding.kept[byte] = true;
      continue;
    }
    recoding.byteFor[byte] = static_cast<std::uint8_t>(bytes[0]);
  }
  return {};
}

namespace {

void recodeBytes(std::uint8_t* bytes, std::size_t count, const Recoding& recoding, RecodeCount& total) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t to = recoding.byteFor[bytes[i]];
    // Both counts need the old byte, so they come before the store. A high byte whose counterpart
    // has the same value adds to neither.
    total.kept += recoding.kept[bytes[i]] ? 1 : 0;
    total.recoded += to != bytes[i] ? 1 : 0;
    bytes[i] = to;
  }
}

// Carries on after short reads and signals until `count` bytes are in. Reaching the end of the
// file first gives EIO, so a file shorter than its header and case count imply is an error.
int readAt(int fd, std::uint8_t* bytes, std::size_t count, off_t at) {
  while (count > 0) {
    const ssize_t got = ::pread(fd, bytes, count, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    bytes += got;
    count -= static_cast<std::size_t>(got);
    at += got;
  }
  return 0;
}

int writeAt(int fd, const std::uint8_t* bytes, std::size_t count, off_t at) {
  while (count > 0) {
    const ssize_t put = ::pwrite(fd, bytes, count, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    bytes += put;
    count -= static_cast<std::size_t>(put);
    at += put;
  }
  return 0;
}

// Recodes `count` bytes at `at` of the file.
int recodeRange(int fd, off_t at, std::size_t count, const Recoding& recoding, RecodeCount& total) {
  std::vector<std::uint8_t> bytes(count);
  if (int error = readAt(fd, bytes.data(), count, at)) return error;
  recodeBytes(bytes.data(), count, recoding, total);
  return writeAt(fd, bytes.data(), count, at);
}

}  // namespace

// Run this once per file: a second pass would translate bytes already translated, and an error
// part way leaves the earlier ranges rewritten. `fd` must be open for both reading and writing.
int recodeFileText(int fd, FileVariant form, const SystemFileHeader& header, std::int64_t cases,
                   const Recoding& recoding, RecodeCount& count) {
  const int comments = header.commentBytes / commentRecordBytes;
  const bool pc = form == FileVariant::pc;
  // Each header record of the PC form stands between two length bytes;
  // the lead byte and the opening record come first.
  const off_t firstComment = pc ? 1 + 8 + 1 : 12;
  // The two extra bytes are the closing length byte of one record and the opening one of the next.
  const off_t commentStep = pc ? commentRecordBytes + 2 : commentRecordBytes;
  for (int j = 0; j < comments; ++j)
    if (int error = recodeRange(fd, firstComment + j * commentStep, commentRecordBytes, recoding, count)) return error;
  const off_t afterComments = pc ? 1 + 8 + comments * commentStep : 12 + comments * commentStep;
  // With no comment records the first name starts at 9 + 9 = 18 in the PC form and at 12 + 12 = 24
  // in the Macintosh form.
  const off_t firstName = afterComments + (pc ? 8 + 1 : 12);
  const off_t nameStep = pc ? nameRecordBytes + 2 : nameRecordBytes;
  for (int i = 0; i < header.variableCount; ++i) {
    // The "$" that marks a character variable is ASCII: it stays.
    if (int error = recodeRange(fd, firstName + i * nameStep, nameRecordBytes, recoding, count)) return error;
  }

  const RecordShape shape = recordShapeOf(header);
  if (shape.characterCount == 0 || cases == 0) return 0;
  const std::int64_t length = shape.length(form);
  // Chunks hold whole cases, up to 1 MiB: a length of 3000 gives 349 cases. A longer case than
  // that still gets a chunk of its own.
  const std::int64_t perChunk = std::max<std::int64_t>(1, (1 << 20) / length);
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(perChunk * length));
  std::vector<std::uint8_t> text(static_cast<std::size_t>(shape.dataLength - shape.numericBytes));
  const std::int64_t first = headerLength(form, header);
  for (std::int64_t done = 0; done < cases;) {
    const std::int64_t here = std::min(perChunk, cases - done);
    const off_t at = first + done * length;
    const auto bytes = static_cast<std::size_t>(here * length);
    if (int error = readAt(fd, chunk.data(), bytes, at)) return error;
    for (std::int64_t r = 0; r < here; ++r) {
      std::uint8_t* record = chunk.data() + r * length;
      const int textBytes = shape.dataLength - shape.numericBytes;
      // PC text is copied out of the record, recoded in `text` and put back at the same place;
      // Macintosh text is recoded where it lies.
      if (pc) {
        takeFromBlocks(record, shape.numericBytes, text.data(), textBytes);
        recodeBytes(text.data(), text.size(), recoding, count);
        putIntoBlocks(record, shape.numericBytes, text.data(), textBytes);
      } else {
        recodeBytes(record + shape.numericBytes, static_cast<std::size_t>(textBytes), recoding, count);
      }
    }
    // The numeric bytes go back with the text, at the offset they were read from.
    if (int error = writeAt(fd, chunk.data(), bytes, at)) return error;
    done += here;
  }
  return 0;
}

}  // namespace tramo

#include "vtbtool/messages.h"
#include "vtbtool/source.h"

namespace tramo {

std::string recodeConversion(Tool& tool, const SourceFile& source, int fd, std::int64_t cases) {
  Recoding recoding;
  if (std::string problem = makeRecoding(source.form, recoding); !problem.empty())
    return "cannot recode its text: " + problem;
  RecodeCount count;
  // The file at `fd` is laid out in the target form while its text is still in the source's code
  // page, hence the two different forms passed below.
  const FileVariant target = otherForm(source.form);
  if (int error = recodeFileText(fd, target, source.header, cases, recoding, count))
    return "cannot recode its text: " + hostWords(error);
  if (!tool.quiet)
    notice(tool, source.argument,
           "text recoded from " + std::string(defaultEncoding(source.form)) + " to " +
               std::string(defaultEncoding(target)) + ": " + std::to_string(count.recoded) + " bytes changed, " +
               std::to_string(count.kept) + " without a counterpart kept as they were");
  return {};
}

}  // namespace tramo
