/*
 * Builds a header in memory from names, kinds and comments, then puts it on disk with the cases
 * behind it. setComments and setVariables fill separate parts of one SystemFileHeader and report
 * problems as text; either may run first, but both must succeed before writeSystemFile reads that
 * header. The header writer creates and closes the file, so it is reopened here to append the
 * cases.
 */
#include "format/file_writer.h"

namespace tramo {

namespace {

// The bytes of the name a record holds, without the mark and the padding.
std::string nameBytes(const NameRecord& record) {
  // Cut at the mark for a character record, so a numeric AGE and a character AGE both give "AGE"
  // and setVariables sees them as equal.
  std::string bytes(record.begin(), isCharacterName(record) ? record.begin() + characterMarkIndex : record.end());
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return bytes;
}

}  // namespace

// Every text is encoded and checked before the header is touched, so a refused list leaves the
// header as it was.
std::string setComments(SystemFileHeader& header, TextEncoder& encoder, const std::vector<std::string>& comments) {
  std::vector<std::string> records;
  for (std::size_t j = 0; j < comments.size(); ++j) {
    std::string bytes;
    if (std::string problem = encodeText(encoder, comments[j], bytes); !problem.empty())
      return "comment " + std::to_string(j + 1) + ": " + problem;
    if (bytes.size() > static_cast<std::size_t>(commentRecordBytes))
      return "comment " + std::to_string(j + 1) + " is " + std::to_string(bytes.size()) + " bytes long; at most 72 fit";
    if (!bytes.empty() && bytes[0] == static_cast<char>(commentTerminator) && j + 1 < comments.size())
      return "comment " + std::to_string(j + 1) + " begins with $, which only the last comment may";
    records.push_back(bytes);
  }
  // No texts give one record, "$"; {"a"} gives two, and {"a", "$b"} stays at two. The closing
  // record counts towards the limit below: 20 texts without a final "$" make 21 records and are
  // refused.
  if (records.empty() || records.back().empty() || records.back()[0] != static_cast<char>(commentTerminator))
    records.push_back(std::string(1, static_cast<char>(commentTerminator)));
  if (records.size() > static_cast<std::size_t>(maxCommentRecords))
    return std::to_string(comments.size()) + " comments do not fit: a file holds at most 20 comment records, the " +
           "last beginning with $";
  for (std::size_t j = 0; j < records.size(); ++j) {
    auto& record = header.commentRecords[j];
    record.fill(' ');
    for (std::size_t k = 0; k < records[j].size(); ++k) record[k] = static_cast<std::uint8_t>(records[j][k]);
  }
  header.commentBytes = static_cast<std::int16_t>(commentRecordBytes * records.size());
  return {};
}

// Writes into the header as it goes: after a problem, name records and kind counts are partly new
// while variableCount is still the old one. `character` needs an entry for each name.
std::string setVariables(SystemFileHeader& header, TextEncoder& encoder, const std::vector<std::string>& names,
                         const std::vector<bool>& character) {
  if (names.size() > static_cast<std::size_t>(maxVariables))
    return std::to_string(names.size()) + " variables do not fit: a file holds at most 256";
  header.numericCount = header.characterCount = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::string problem = makeNameRecord(encoder, names[i], character[i], header.variableNames[i]);
        !problem.empty())
      return problem;
    ++(character[i] ? header.characterCount : header.numericCount);
    // A header may hold a name twice, but it would not read back as given;
    // nor would a numeric and a character variable of one name.
    for (std::size_t k = 0; k < i; ++k)
      if (nameBytes(header.variableNames[k]) == nameBytes(header.variableNames[i]))
        return "variable name '" + names[i] + "' is given twice";
  }
  header.variableCount = static_cast<std::int32_t>(names.size());
  return {};
}

int writeSystemFile(Dos& dos, FileVariant form, std::string_view dosName, const SystemFileHeader& header,
                    std::int64_t caseCount, const std::function<bool(std::int64_t, CaseBuffer&)>& fillCase) {
  if (int code = form == FileVariant::pc ? writePcHeader(dos, dosName, header) : writeMacHeader(dos, dosName, header))
    return code;
  DosFile file;
  openExisting(dos, file, dosName);
  if (int code = ioResult(dos)) return code;
  const std::int64_t end = fileSize(dos, file);
  if (int code = ioResult(dos)) return code;
  // The first case must start right behind the header, which at this point is the whole file.
  seekTo(dos, file, end);
  if (int code = ioResult(dos)) return code;
  const RecordShape shape = recordShapeOf(header);
  CaseBuffer buffer;
  // A file without variables has no cases.
  for (std::int64_t index = 0; header.variableCount > 0 && index < caseCount; ++index) {
    // One buffer serves all cases and is not cleared here between them.
    if (!fillCase(index, buffer)) return -1;
    int code = form == FileVariant::pc ? writePcCase(dos, file, shape, buffer) : writeMacCase(dos, file, shape, buffer);
    if (code) return code;
  }
  if (form == FileVariant::pc) {
    writeBytes(dos, file, &fileTrailerByte, 1);
    if (int code = ioResult(dos)) return code;
  }
  // Flushed before the close, so a failure here is returned under its own code.
  flushFile(dos, file);
  if (int code = ioResult(dos)) return code;
  closeFile(dos, file);
  return ioResult(dos);
}

}  // namespace tramo
