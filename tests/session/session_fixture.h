// What the session tests share: a temporary directory as drive C:, a DOS
// view of it, a console fed from a script that records the screen every
// time the program waits for a key, and sample system files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/system_file.h"
#include "platform/dos/dos.h"
#include "platform/host/host_faults.h"
#include "platform/host/program_end.h"
#include "platform/terminal/console.h"
#include "platform/terminal/scripted_keys.h"
#include "session/transfer_session.h"
#include "support/scripted_console.h"
#include "support/system_files.h"
#include "support/temp_dir.h"

namespace tramo::test {

// A key the user presses once the program waits for it: no number of polls
// between cases brings it early.
inline constexpr long whenAsked = 1'000'000'000;
inline ScriptKey asked(int code) { return key(code, whenAsked); }

// A line typed at a prompt once it is shown, ended with Enter.
inline std::vector<ScriptKey> typedLine(const std::string& text) {
  std::vector<ScriptKey> steps = keys(text + "\n");
  steps.front().afterPolls = whenAsked;
  return steps;
}

// The screen rows with trailing blanks removed, and whether the cursor was hidden.
struct ScreenShot {
  std::vector<std::string> rows;  // rows[0] is screen row 1
  bool cursorHidden = false;
  const std::string& row(int screenRow) const { return rows.at(static_cast<std::size_t>(screenRow - 1)); }
};

inline ScreenShot shoot(const Console& console) {
  ScreenShot shot;
  for (int row = 1; row <= screenRows; ++row) {
    std::string text = screenLine(console, row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    shot.rows.push_back(text);
  }
  shot.cursorHidden = console.cursorHidden;
  return shot;
}

// Text at a screen position, as a row of a ScreenShot holds it.
inline std::string at(const ScreenShot& shot, int column, int row, std::size_t length) {
  std::string text = shot.row(row);
  text.resize(std::max(text.size(), static_cast<std::size_t>(column - 1) + length), ' ');
  return text.substr(static_cast<std::size_t>(column - 1), length);
}

// Script keys that photograph the screen whenever the program waits, and
// can run a step of the test (remove a file, change one) right then.
struct RecordingKeys : ScriptedKeys {
  std::map<std::size_t, ScreenShot> screens;  // by the index of the key waited for
  std::map<std::size_t, std::function<void()>> hooks;

  void waitForKeys(Console& console) override {
    std::size_t index = next;
    if (auto hook = hooks.find(index); hook != hooks.end()) {
      auto step = std::move(hook->second);
      hooks.erase(hook);
      step();
    }
    screens[index] = shoot(console);
    ScriptedKeys::waitForKeys(console);
  }
};

struct SessionTest : ::testing::Test {
  TempDir dir;
  FaultInjectingHost faults;  // under `dos` once a test calls useHost(dos, faults)
  Dos dos = makeDos(dir.str());
  Console console;
  RecordingKeys input;

  SessionTest() { console.backend = &input; }

  // For tables: each case starts from an empty directory, a fresh DOS view,
  // a blank screen and a script of its own.
  void startAfresh() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) std::filesystem::remove_all(entry.path());
    dos = makeDos(dir.str());
    input = RecordingKeys{};
    console = Console{};
    console.backend = &input;
  }

  void add(const std::vector<ScriptKey>& steps) { input.script.insert(input.script.end(), steps.begin(), steps.end()); }
  void add(ScriptKey step) { input.script.push_back(step); }
  // Index of the next key added: the one the screen of a later wait is filed under.
  std::size_t nextKey() const { return input.script.size(); }
  // The screen when the program waited for the key of that index.
  const ScreenShot& screenAt(std::size_t keyIndex) {
    auto found = input.screens.find(keyIndex);
    if (found == input.screens.end())
      throw std::logic_error("the program never waited for key " + std::to_string(keyIndex));
    return found->second;
  }
  // Runs `step` when the program waits for the next key added.
  void beforeNextKey(std::function<void()> step) { input.hooks[nextKey()] = std::move(step); }

  // The whole opening dialogue: the overwrite answer, drive C, the
  // directory and the match string, then the key that leaves the table.
  void answerDialogue(char overwriteAnswer, const std::string& directory, const std::string& matchString = "") {
    add(asked(overwriteAnswer));
    add(asked('C'));
    add(typedLine(directory));
    add(typedLine(matchString));
    add(asked(' '));
  }

  // Runs a session: no value when it returned, the exit status when a
  // fatal error screen ended the program.
  std::optional<int> run(FileVariant source, FileVariant target) {
    try {
      runTransferSession(console, dos, source, target);
      return std::nullopt;
    } catch (const ProgramEnd& end) {
      return end.exitStatus;
    }
  }

  void put(const std::string& relative, const Bytes& bytes) { writeFile(dir / relative, bytes); }
  Bytes contents(const std::string& relative) { return readFile(dir / relative); }
  bool exists(const std::string& relative) { return std::filesystem::exists(dir / relative); }
  void makeHostDirectory(const std::string& relative) { std::filesystem::create_directories(dir / relative); }

  // Every path under the directory, for "nothing was written".
  std::vector<std::string> tree() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path))
      paths.push_back(entry.path().string() + " " +
                      (entry.is_regular_file() ? std::to_string(entry.file_size()) : std::string("dir")));
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

inline Bytes formBytes(FileVariant form, const FileDescription& content) {
  return form == FileVariant::pc ? pcBytes(content) : macBytes(content);
}
inline Bytes headerBytes(FileVariant form, const FileDescription& content) {
  return form == FileVariant::pc ? pcHeaderBytes(content) : macHeaderBytes(content);
}
// One case as it stands in a file of that form, framing included.
inline Bytes caseBytes(FileVariant form, const FileDescription& content, const CaseDescription& oneCase) {
  return form == FileVariant::pc ? pcRecord(pcCaseData(content, oneCase)) : macCaseData(content, oneCase);
}
// A number right-aligned in `width` columns, as the screen writes it.
inline std::string rightAligned(long long value, std::size_t width) {
  std::string text = std::to_string(value);
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
inline const char* formName(FileVariant form) { return form == FileVariant::pc ? "PC" : "Mac"; }

// The two directions of a transfer, menu choices 1 and 2, for tests run in both.
struct Direction {
  FileVariant source;
  FileVariant target;
};
inline auto bothDirections() {
  return ::testing::Values(Direction{FileVariant::mac, FileVariant::pc}, Direction{FileVariant::pc, FileVariant::mac});
}
inline std::string directionName(const ::testing::TestParamInfo<Direction>& info) {
  return std::string(formName(info.param.source)) + "To" + formName(info.param.target);
}

// The content as the header writer writes it: the opening code is its own,
// 20 up to 200 variables and 40 above.
inline FileDescription asWritten(FileDescription content) {
  content.openingCode = content.names.size() > 200 ? 40 : 20;
  return content;
}

// The header, the first `cases` cases and, when asked, the trailer byte:
// what a destination of that form holds after that many cases.
inline Bytes firstCases(FileVariant form, const FileDescription& content, std::size_t cases, bool withTrailer) {
  Bytes out = headerBytes(form, content);
  for (std::size_t i = 0; i < cases; ++i) {
    const Bytes oneCase = caseBytes(form, content, content.cases[i]);
    out.insert(out.end(), oneCase.begin(), oneCase.end());
  }
  if (withTrailer) out.push_back(fileTrailerByte);
  return out;
}

// Sixteen doubles per case: 128 data bytes, one full block (130 bytes) in
// the PC form, so sizes are easy to reckon with.
inline FileDescription sixteenDoubles(int caseCount) {
  FileDescription content;
  for (int i = 0; i < 16; ++i) content.names.push_back("N" + std::to_string(i));
  for (int c = 0; c < caseCount; ++c) {
    CaseDescription oneCase;
    for (int v = 0; v < 16; ++v) oneCase.numbers.push_back(number(c * 16.0 + v));
    content.cases.push_back(oneCase);
  }
  return content;
}

// Sessions in one direction, menu choice 1 or 2.
struct TransferTest : SessionTest, ::testing::WithParamInterface<Direction> {
  FileVariant source() const { return GetParam().source; }
  FileVariant target() const { return GetParam().target; }
  std::optional<int> runSession() { return run(source(), target()); }
  void putSource(const std::string& name, const FileDescription& content) { put(name, formBytes(source(), content)); }
  // A whole translation: the same content in the target form.
  Bytes translated(const FileDescription& content) { return formBytes(target(), asWritten(content)); }
  Bytes translatedFirst(const FileDescription& content, std::size_t cases, bool withTrailer) {
    return firstCases(target(), asWritten(content), cases, withTrailer);
  }
};

// A file of two numbers and one text per case; double precision holds a
// missing value in every third case.
inline FileDescription sampleFile(int precision, int caseCount) {
  FileDescription content;
  content.precision = static_cast<std::uint32_t>(precision);
  content.comments = {"Household survey, wave 2", "$ end of comments"};
  content.names = {"AGE", "INCOME", characterName("CITY")};
  for (int i = 0; i < caseCount; ++i) {
    CaseDescription oneCase;
    if (precision == 2)
      oneCase.numbers = {number(20.0 + i), i % 3 == 0 ? missingValue() : number(-1250.75 * i)};
    else
      oneCase.numbers = {singleNumber(20.0f + static_cast<float>(i)), singleNumber(-0.5f * static_cast<float>(i))};
    oneCase.texts = {"CITY " + std::to_string(i)};
    content.cases.push_back(oneCase);
  }
  return content;
}

}  // namespace tramo::test
