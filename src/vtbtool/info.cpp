// vtbtool info: what each file holds, as text or as JSON.

#include <algorithm>
#include <cstdio>

#include "format/translate_file.h"
#include "vtbtool/commands.h"
#include "vtbtool/source.h"
#include "vtbtool/stop.h"

namespace tramo {

namespace {

struct CaseCount {
  std::int64_t wholeCases = 0;
  std::int64_t leftoverBytes = 0;
  int ioResult = 0;
};

// Counts whole cases the way a translation reads them.
CaseCount countCases(Dos& dos, SourceFile& file) {
  CaseCount count;
  DosFile handle;
  openExisting(dos, handle, file.dosPath);
  if ((count.ioResult = ioResult(dos)) != 0) return count;
  const SystemFileHeader& h = file.header;
  const std::int64_t firstCase = headerLength(file.form, h);
  seekTo(dos, handle, firstCase);
  if ((count.ioResult = ioResult(dos)) != 0) return count;
  CaseBuffer buffer;
  const RecordShape shape = recordShapeOf(h);
  CaseLoopResult cases = readCases(
      dos, file.form, handle, shape, file.size, buffer, [](std::int64_t, std::int64_t) {},
      [](std::int64_t) {
        return CaseStep{0, stopSignal() != 0 ? AfterCase::stopSession : AfterCase::keepGoing};
      });
  count.ioResult = cases.ioResult;
  count.wholeCases = cases.casesWritten;
  std::int64_t used = firstCase + count.wholeCases * shape.length(file.form);
  if (file.form == FileVariant::pc) ++used;  // the trailer byte
  count.leftoverBytes = std::max<std::int64_t>(0, file.size - used);
  return count;
}

void printInfoText(Output& out, SourceFile& file, const CaseCount& count) {
  const SystemFileHeader& h = file.header;
  putf(out, "%s: %s form\n", shownName(file.argument).c_str(), formName(file.form));
  putf(out, "  opening values: %d %d %d\n", h.openingCode, h.openingValue2, h.openingValue3);
  putf(out, "  type code:      %d\n", h.typeCode);
  putf(out, "  precision:      %s\n", h.precision == 1 ? "single (4-byte values)" : "double (8-byte values)");
  putf(out, "  comments:       %d\n", h.commentBytes / commentRecordBytes);
  for (int j = 0; j < h.commentBytes / commentRecordBytes; ++j)
    putf(out, "    %s\n",
         textOf(h.commentRecords[static_cast<std::size_t>(j)].data(), commentRecordBytes, true, true).c_str());
  putf(out, "  variables:      %d (%d numeric, %d character)\n", h.variableCount, h.numericCount, h.characterCount);
  for (int i = 0; i < h.variableCount; ++i) {
    const auto& name = h.variableNames[static_cast<std::size_t>(i)];
    putf(out, "    %4d %-12s %s\n", i + 1, textOf(name.data(), nameRecordBytes, true, true).c_str(),
         name[characterMarkIndex] == characterMark ? "character" : "numeric");
  }
  putf(out, "  cases:          %lld whole\n", static_cast<long long>(count.wholeCases));
  if (count.leftoverBytes > 0)
    putf(out, "  left over:      %lld bytes after the last whole case\n", static_cast<long long>(count.leftoverBytes));
  else
    putf(out, "  left over:      none\n");
}

std::string infoJson(SourceFile& file, const CaseCount& count) {
  const SystemFileHeader& h = file.header;
  std::string json = "{" + jsonNameMember("file", file.argument);
  json += ", \"valid\": true, \"form\": \"" + std::string(file.form == FileVariant::pc ? "pc" : "mac") + "\"";
  json += ", \"openingValues\": [" + std::to_string(h.openingCode) + ", " + std::to_string(h.openingValue2) + ", " +
          std::to_string(h.openingValue3) + "]";
  json += ", \"typeCode\": " + std::to_string(h.typeCode) + ", \"precision\": " + std::to_string(h.precision);
  json += ", \"comments\": [";
  for (int j = 0; j < h.commentBytes / commentRecordBytes; ++j)
    json += (j ? ", " : "") +
            jsonString(textOf(h.commentRecords[static_cast<std::size_t>(j)].data(), commentRecordBytes, true));
  json += "], \"variables\": [";
  for (int i = 0; i < h.variableCount; ++i) {
    const auto& name = h.variableNames[static_cast<std::size_t>(i)];
    json += std::string(i ? ", " : "") + "{\"name\": " + jsonString(textOf(name.data(), nameRecordBytes, true)) +
            ", \"kind\": \"" + (name[characterMarkIndex] == characterMark ? "character" : "numeric") + "\"}";
  }
  json += "], \"wholeCases\": " + std::to_string(count.wholeCases) +
          ", \"leftoverBytes\": " + std::to_string(count.leftoverBytes) + "}";
  return json;
}

// A file that could not be described: `key` is "error" for a host error,
// "reason" for a file that is not a valid system file.
std::string failedJson(const std::string& name, const char* key, const std::string& why) {
  return "{" + jsonNameMember("file", name) + ", \"valid\": false, \"" + key + "\": " + jsonString(why) + "}";
}

}  // namespace

int runInfo(Tool& tool, const Options& options) {
  if (options.files.empty()) return usage(tool, "info: no FILE given");
  std::vector<std::string> documents;
  for (const auto& name : options.files) {
    if (stopSignal() != 0) break;
    SourceFile file;
    if (std::string why = openSource(name, file); !why.empty()) {
      fail(tool, name, why);
      documents.push_back(failedJson(name, "error", why));
      continue;
    }
    Dos dos = sourceDos();
    std::string problem;
    FormChoice choice = judgeSource(dos, file, std::nullopt, problem);
    if (choice.verdict == FormVerdict::validInNeither) {
      fail(tool, name, "not a valid system file: " + problem);
      documents.push_back(failedJson(name, "reason", problem));
      continue;
    }
    if (choice.verdict == FormVerdict::validInBoth) {
      const std::string why = "reads as a valid system file of both forms";
      fail(tool, name, why);
      documents.push_back(failedJson(name, "reason", why));
      continue;
    }
    CaseCount count = countCases(dos, file);
    if (stopSignal() != 0) break;
    if (count.ioResult != 0) {
      const std::string why = "cannot be read: " + hostWordsForDos(count.ioResult);
      fail(tool, name, why);
      documents.push_back(failedJson(name, "error", why));
      continue;
    }
    if (options.json)
      documents.push_back(infoJson(file, count));
    else
      printInfoText(tool.out, file, count);
  }
  if (options.json) {
    put(tool.out, "[");
    for (std::size_t i = 0; i < documents.size(); ++i) putf(tool.out, "%s\n  %s", i ? "," : "", documents[i].c_str());
    putf(tool.out, "%s]\n", documents.empty() ? "" : "\n");
  }
  return tool.status;
}

}  // namespace tramo
