/*
 * Describes one system file as a JSON object, appending members to a string in a fixed order. The
 * decoder is opened first, with openFileDecoder choosing its encoding, and metadataJson then
 * passes the header's comments and names through it.
 */
#include "vtbtool/metadata.h"

#include "format/names.h"
#include "vtbtool/messages.h"

namespace tramo {

std::string openFileDecoder(TextDecoder& decoder, const std::optional<std::string>& encoding, FileVariant form) {
  return openDecoder(decoder, encoding ? std::string_view(*encoding) : defaultEncoding(form));
}

std::string metadataJson(const SourceFile& file, TextDecoder& decoder, const std::optional<CaseCount>& count,
                         const std::string& extra) {
  const SystemFileHeader& h = file.header;
  std::string json = "{" + jsonNameMember("file", file.argument);
  json += ", \"valid\": true, \"form\": \"" + std::string(file.form == FileVariant::pc ? "pc" : "mac") + "\"";
  json += ", \"encoding\": " + jsonString(decoder.encoding);
  json += ", \"openingValues\": [" + std::to_string(h.openingCode) + ", " + std::to_string(h.openingValue2) + ", " +
          std::to_string(h.openingValue3) + "]";
  json += ", \"typeCode\": " + std::to_string(h.typeCode) + ", \"precision\": " + std::to_string(h.precision);
  json += ", \"comments\": [";
  // Integer division: bytes short of a whole comment record are not shown.
  for (int j = 0; j < h.commentBytes / commentRecordBytes; ++j)
    json += (j ? ", " : "") +
            jsonString(decodeText(decoder, h.commentRecords[static_cast<std::size_t>(j)].data(), commentRecordBytes));
  json += "], \"variables\": [";
  // Parallel to h.variableNames: entry i is the clean form of record i, so one index serves both.
  const std::vector<std::string> names = cleanNames(decoder, h);
  for (int i = 0; i < h.variableCount; ++i) {
    const NameRecord& record = h.variableNames[static_cast<std::size_t>(i)];
    json += std::string(i ? ", " : "") + "{\"name\": " + jsonString(names[static_cast<std::size_t>(i)]) +
            ", \"storedName\": " + jsonString(decodeUntrimmed(decoder, record.data(), record.size())) +
            ", \"kind\": \"" + (isCharacterName(record) ? "character" : "numeric") +
            "\", \"index\": " + std::to_string(i) + "}";
  }
  json += "]";
  // With no count the members are left out, so unknown is not confused with zero.
  if (count)
    json += ", \"wholeCases\": " + std::to_string(count->wholeCases) +
            ", \"leftoverBytes\": " + std::to_string(count->leftoverBytes);
  // Read after the decoding above, so the figure can include what this function decoded.
  json += ", \"replacedBytes\": " + std::to_string(decoder.replacedBytes);
  // `extra` goes in unchanged and must bring its own leading comma.
  return json + extra + "}";
}

}  // namespace tramo
