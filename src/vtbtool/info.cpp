// vtbtool info: what each file holds, as text or as JSON.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "format/case_stream.h"
#include "format/names.h"
#include "format/translate_file.h"
#include "salvage/salvage.h"
#include "vtbtool/commands.h"
#include "vtbtool/jobs.h"
#include "vtbtool/metadata.h"
#include "vtbtool/source.h"
#include "vtbtool/stop.h"

namespace tramo {

namespace {

// Counts whole cases the way a translation reads them; a stream is read
// to its end. Returns the errno or DOS code of a failed read in `why`.
CaseCount countCases(Dos& dos, SourceFile& file, std::string& why) {
  CaseCount count;
  const SystemFileHeader& h = file.header;
  const std::int64_t firstCase = headerLength(file.form, h);
  const RecordShape shape = recordShapeOf(h);
  CaseBuffer buffer;
  // Ends the count early on a stopping signal. `why` is not set for that, so the caller has to
  // look at the signal itself before it uses the count.
  auto onCase = [](std::int64_t) {
    return CaseStep{0, stopSignal() != 0 ? AfterCase::stopSession : AfterCase::keepGoing};
  };
  CaseLoopResult cases;
  std::int64_t size = file.size;
  if (file.isStream) {
    // The cases start after the header, so the stream is moved past it first. If that fails
    // without a read error, the count stays zero and `why` empty.
    if (!takeBytes(file.stream, firstCase)) {
      if (file.stream.error) why = hostWords(file.stream.error);
      return count;
    }
    cases = readStreamCases(file.stream, file.form, shape, buffer, onCase);
    if (cases.ioResult != 0) {
      why = hostWords(file.stream.error);
      return count;
    }
    // A stream has no size to ask for: it is the position after the cases plus whatever the loop
    // below still finds, read and dropped up to 1 MiB at a time.
    size = file.stream.position;
    while (const std::size_t here = readAhead(file.stream, 1 << 20)) {
      size += static_cast<std::int64_t>(here);
      takeBytes(file.stream, static_cast<std::int64_t>(here));
    }
    if (file.stream.error) {
      why = hostWords(file.stream.error);
      return count;
    }
  } else {
    DosFile handle;
    openForReading(dos, handle, file.dosPath);
    // Each step on the handle leaves its result to be fetched with ioResult, so it is looked at
    // before the next step.
    if (int code = ioResult(dos)) {
      why = hostWordsForDos(code);
      return count;
    }
    seekTo(dos, handle, firstCase);
    if (int code = ioResult(dos)) {
      why = hostWordsForDos(code);
      return count;
    }
    cases = readCases(
        dos, file.form, handle, shape, file.size, buffer, [](std::int64_t, std::int64_t) {}, onCase);
    if (cases.ioResult != 0) {
      why = hostWordsForDos(cases.ioResult);
      return count;
    }
  }
  count.wholeCases = cases.casesWritten;
  // With a 1000-byte header and 10 whole cases of 24 bytes, 1240 bytes are used, or 1241 in the pc
  // form; a size of 1250 then leaves 9 over.
  std::int64_t used = firstCase + count.wholeCases * shape.length(file.form);
  if (file.form == FileVariant::pc) ++used;  // the trailer byte
  // Without its trailer byte a pc file ends one byte before `used`; the floor of 0 keeps that from
  // showing as -1.
  count.leftoverBytes = std::max<std::int64_t>(0, size - used);
  return count;
}

void printInfoText(Output& out, SourceFile& file, TextDecoder& decoder, const CaseCount& count) {
  const SystemFileHeader& h = file.header;
  // Decoded text may hold TAB, LF and CR, and raw text anything: both are
  // escaped as file names are.
  auto shown = [](const std::string& text) { return shownName(text); };
  putf(out, "%s: %s form\n", shownName(file.argument).c_str(), formName(file.form));
  putf(out, "  encoding:       %s\n", decoder.encoding.c_str());
  putf(out, "  opening values: %d %d %d\n", h.openingCode, h.openingValue2, h.openingValue3);
  putf(out, "  type code:      %d\n", h.typeCode);
  putf(out, "  precision:      %s\n", h.precision == 1 ? "single (4-byte values)" : "double (8-byte values)");
  putf(out, "  comments:       %d\n", h.commentBytes / commentRecordBytes);
  for (int j = 0; j < h.commentBytes / commentRecordBytes; ++j)
    putf(out, "    %s\n",
         shown(decodeText(decoder, h.commentRecords[static_cast<std::size_t>(j)].data(), commentRecordBytes)).c_str());
  putf(out, "  variables:      %d (%d numeric, %d character)\n", h.variableCount, h.numericCount, h.characterCount);
  // The cleaned names are shown next to the stored ones, which are decoded untrimmed so that their
  // padding can be seen.
  const std::vector<std::string> names = cleanNames(decoder, h);
  for (int i = 0; i < h.variableCount; ++i) {
    const NameRecord& record = h.variableNames[static_cast<std::size_t>(i)];
    // Names are aligned by the columns they take, not by their bytes.
    putf(out, "    %4d %s %-9s stored as \"%s\"\n", i + 1,
         paddedToWidth(shown(names[static_cast<std::size_t>(i)]), 12).c_str(),
         isCharacterName(record) ? "character" : "numeric",
         shown(decodeUntrimmed(decoder, record.data(), record.size())).c_str());
  }
  putf(out, "  cases:          %lld whole\n", static_cast<long long>(count.wholeCases));
  if (count.leftoverBytes > 0)
    putf(out, "  left over:      %lld bytes after the last whole case\n", static_cast<long long>(count.leftoverBytes));
  else
    putf(out, "  left over:      none\n");
}

// What salvage would see in a file no reader takes: a regular file only,
// read through once.
std::string salvageSightOf(const SourceFile& file) {
  struct stat info {};
  // An empty file is turned away here too, since mmap refuses a length of 0.
  if (file.isStream || file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
    return {};
  void* map = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, file.fd, 0);
  // A failed mapping gives the same empty answer as a file with nothing to tell, so the caller
  // just leaves the hint out.
  if (map == MAP_FAILED) return {};
  const Salvage result = salvage(static_cast<const std::uint8_t*>(map), info.st_size);
  // The words are held in a string of their own, which outlives the mapping.
  std::string sight = salvageSight(result);
  ::munmap(map, static_cast<std::size_t>(info.st_size));
  return sight;
}

// A file that could not be described: `key` is "error" for a host error,
// "reason" for a file that is not a valid system file.
std::string failedJson(const std::string& name, const char* key, const std::string& why) {
  // The closing brace has to stay the last character: infoOne inserts a further member just before
  // it.
  return "{" + jsonNameMember("file", name) + ", \"valid\": false, \"" + key + "\": " + jsonString(why) + "}";
}

// Describes one input: as text on the tool's output, or as a JSON document
// added to `documents`. Throws Stopped when a stopping signal ends its count.
void infoOne(Tool& tool, const Options& options, const std::string& name, std::vector<std::string>& documents) {
  SourceFile file;
  // Each failure below both prints a message and adds a document, so that the JSON array has an
  // entry for a failed input as well. Without --json these documents are gathered but not printed.
  if (std::string why = openSource(name, file, StreamInput::readAsStream); !why.empty()) {
    fail(tool, sourceName(file), why);
    documents.push_back(failedJson(name, "error", why));
    return;
  }
  Dos dos = sourceDos();
  std::string problem;
  FormChoice choice = judgeSource(dos, file, std::nullopt, problem);
  if (choice.verdict == FormVerdict::validInNeither) {
    const std::string sight = salvageSightOf(file);
    fail(tool, sourceName(file),
         "not a valid system file: " + problem +
             (sight.empty() ? std::string() : "; it holds " + sight + ": vtbtool salvage may recover it"));
    std::string json = failedJson(name, "reason", problem);
    // Goes in before the closing brace, so {"reason": "x"} becomes {"reason": "x", "salvage":
    // "y"}.
    if (!sight.empty()) json.insert(json.size() - 1, ", \"salvage\": " + jsonString(sight));
    documents.push_back(json);
    return;
  }
  // Nothing here chooses between two forms that both fit, so the input fails instead of being
  // described by a guess.
  if (choice.verdict == FormVerdict::validInBoth) {
    const std::string why = "reads as a valid system file of both forms";
    fail(tool, sourceName(file), why);
    documents.push_back(failedJson(name, "reason", why));
    return;
  }
  TextDecoder decoder;
  // The decoder is opened for the file's form, so this has to wait until the verdict is settled.
  if (std::string why = openFileDecoder(decoder, options.encoding, file.form); !why.empty()) {
    fail(tool, sourceName(file), why);
    documents.push_back(failedJson(name, "error", why));
    return;
  }
  std::string why;
  CaseCount count = countCases(dos, file, why);
  // Comes before `why` and the count are used, because a stopped count is only partial. The
  // exception is caught in runInfo, or in the job's own worker when there are several.
  if (stopSignal() != 0) throw Stopped{};
  if (!why.empty()) {
    why = "cannot be read: " + why;
    fail(tool, sourceName(file), why);
    documents.push_back(failedJson(name, "error", why));
    return;
  }
  // Asked after the count, so that a change made during the reading is noticed before anything is
  // described.
  if (std::string change = sourceChange(file); !change.empty()) {
    fail(tool, sourceName(file), change);
    documents.push_back(failedJson(name, "error", change));
    return;
  }
  if (options.json)
    documents.push_back(metadataJson(file, decoder, count));
  else
    printInfoText(tool.out, file, decoder, count);
  // The decoder's tallies grow as names and comments are decoded, so they are complete only after
  // the description is made.
  if (decoder.replacedBytes > 0 && !tool.quiet)
    notice(tool, sourceName(file),
           std::to_string(decoder.replacedBytes) + " text bytes do not decode as " + decoder.encoding +
               " and became U+FFFD");
  if (decoder.replacedControls > 0 && !tool.quiet)
    notice(tool, sourceName(file),
           std::to_string(decoder.replacedControls) + " control character" +
               (decoder.replacedControls == 1 ? "" : "s") + " in names and comments became U+FFFD");
}

}  // namespace

int runInfo(Tool& tool, const Options& options) {
  if (options.files.empty()) return usage(tool, "info: no FILE given");
  std::vector<std::string> documents;
  const int jobs = jobsWanted(options.jobs);
  if (jobs > 1 && options.files.size() > 1) {
    // Standard input, however often named, is read by one job in turn.
    std::vector<std::string> keys;
    for (const auto& name : options.files) keys.push_back(name == "-" ? "-" : "");
    // One slot for each input, all made before the jobs start: a job writes only to its own, so no
    // lock is needed and input order is kept.
    std::vector<std::vector<std::string>> each(options.files.size());
    JobsRun run = runJobs(tool, keys, jobs, [&](std::size_t item, std::size_t, Tool& mine) {
      infoOne(mine, options, options.files[item], each[item]);
    });
    // Only inputs whose messages were printed are taken. After a stop, a later input may have been
    // worked through, but its document is left out like its messages.
    for (std::size_t i = 0; i < run.finished; ++i) documents.insert(documents.end(), each[i].begin(), each[i].end());
  } else {
    try {
      for (const auto& name : options.files) {
        // A signal between two files ends the loop here, one during a count by the exception;
        // documents already made are still printed below.
        if (stopSignal() != 0) break;
        infoOne(tool, options, name, documents);
      }
    } catch (const Stopped&) {
    }
  }
  // The array is written in one go after all the work, and is closed even after a stop. No
  // documents give "[]"; otherwise each starts on a new line after a comma, except that the first
  // has none.
  if (options.json) {
    put(tool.out, "[");
    for (std::size_t i = 0; i < documents.size(); ++i) putf(tool.out, "%s\n  %s", i ? "," : "", documents[i].c_str());
    putf(tool.out, "%s]\n", documents.empty() ? "" : "\n");
  }
  return tool.status;
}

}  // namespace tramo
