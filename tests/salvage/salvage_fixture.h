// Files for the salvage tests: made in either form and precision by the
// tests' own builder, with character values across block boundaries, and
// the byte range of every case in them as ground truth.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "salvage/salvage.h"
#include "support/system_files.h"

namespace tramo::test {

// 9 doubles and 5 texts (132 bytes: the 5th text is split after its 8th
// byte), or 20 singles and 5 texts (140 bytes: the block ends inside the
// 5th text's 4th byte).
inline FileDescription damageFile(int precision, int cases) {
  FileDescription file;
  file.precision = static_cast<std::uint32_t>(precision);
  file.comments = {"salvage test", "$"};
  const int numbers = precision == 2 ? 9 : 20;
  for (int i = 0; i < numbers; ++i) file.names.push_back("N" + std::to_string(i));
  for (int i = 0; i < 5; ++i) file.names.push_back(characterName("T" + std::to_string(i)));
  for (int c = 0; c < cases; ++c) {
    CaseDescription one;
    for (int i = 0; i < numbers; ++i)
      one.numbers.push_back(precision == 2 ? number(c + i * 0.5) : singleNumber(static_cast<float>(c + i * 0.25)));
    for (int i = 0; i < 5; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "C%04d-%d", c, i);
      one.texts.push_back(text);
    }
    file.cases.push_back(one);
  }
  return file;
}

// A file's bytes and where each case lies in them.
struct Made {
  Bytes bytes;
  std::int64_t headerLength = 0;
  std::int64_t caseLength = 0;
  std::vector<Bytes> records;  // each case as the form stores it
};

inline Made make(FileVariant form, const FileDescription& file) {
  Made made;
  made.bytes = form == FileVariant::pc ? pcBytes(file) : macBytes(file);
  made.headerLength =
      static_cast<std::int64_t>(form == FileVariant::pc ? pcHeaderBytes(file).size() : macHeaderBytes(file).size());
  for (const auto& one : file.cases)
    made.records.push_back(form == FileVariant::pc ? pcRecord(pcCaseData(file, one)) : macCaseData(file, one));
  made.caseLength = static_cast<std::int64_t>(made.records.front().size());
  return made;
}

// The records a salvage recovered, in order.
inline std::vector<Bytes> recoveredRecords(const Salvage& result) {
  std::vector<Bytes> records;
  const std::int64_t length = result.shape.length(result.form);
  for (const CaseRun& run : result.runs)
    for (std::int64_t i = 0; i < run.count; ++i) {
      const std::uint8_t* at = result.data + run.offset + i * length;
      records.emplace_back(at, at + length);
    }
  return records;
}

}  // namespace tramo::test
