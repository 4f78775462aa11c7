// Every file operation of a whole transfer session made to fail, one at a
// time: the session is run once cleanly to count its DOS calls, then once
// per call and host error with that call failing (and once per read and
// write moving fewer bytes than asked). Whatever fails, the program must
// take a road a user can trust: finish and say what it could not do, or end
// on the fatal screen. Sources are never touched, and a destination holds
// a header and whole cases or nothing new at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "session/session_fixture.h"

namespace tramo::test {
namespace {

// A user who answers whatever the program asks, judged by the prompt that
// ends at the cursor. A fault can take the dialogue down another road (a
// failed drive test asks for the drive again) where a fixed script would
// answer the wrong questions. A prompt nobody expects, or more waits than
// any road needs, ends the run as a script that ran out does.
struct AnsweringUser : ScriptedKeys {
  struct Answer {
    std::string promptEnd;
    std::string keys;
  };
  std::vector<Answer> answers;
  std::vector<ScreenShot> waits;  // the screen at every wait, in order
  static constexpr std::size_t maxWaits = 40;

  void waitForKeys(Console& console) override {
    waits.push_back(shoot(console));
    if (next >= script.size()) {
      if (waits.size() > maxWaits) throw ScriptExhausted();
      std::string row = screenLine(console, console.cursorY);
      row.resize(static_cast<std::size_t>(std::clamp(console.cursorX - 1, 0, screenColumns)));
      const Answer* answer = nullptr;
      for (const Answer& a : answers)
        if (row.ends_with(a.promptEnd)) answer = &a;
      if (answer == nullptr) throw ScriptExhausted();
      auto typed = keys(answer->keys);
      script.insert(script.end(), typed.begin(), typed.end());
    }
    ScriptedKeys::waitForKeys(console);
  }
};

std::string screenText(const ScreenShot& shot) {
  std::string text;
  for (const auto& row : shot.rows) text += row + "\n";
  return text;
}

bool shows(const ScreenShot& shot, std::string_view text) {
  return std::any_of(shot.rows.begin(), shot.rows.end(),
                     [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

// One source of the fixture, and what its destination held before.
struct Source {
  std::string name;
  FileDescription content;
  std::optional<Bytes> oldDestination;
  char overwriteAnswer = 'Y';
};

// Three files, the second with cases of 140 bytes (two blocks in the PC
// form, the length bytes between its numbers and its text), the first and
// third with a destination there already: the user lets the first be
// replaced and keeps the third.
std::vector<Source> fixtureSources() {
  FileDescription wide;
  for (int i = 0; i < 16; ++i) wide.names.push_back("N" + std::to_string(i));
  wide.names.push_back(characterName("T"));
  for (int c = 0; c < 3; ++c) {
    CaseDescription oneCase;
    for (int i = 0; i < 16; ++i) oneCase.numbers.push_back(i == c ? missingValue() : number(c * 100.0 + i));
    oneCase.texts = {"TEXT" + std::to_string(c)};
    wide.cases.push_back(oneCase);
  }
  return {
      {"A.VTB", sampleFile(1, 4), Bytes{1, 2, 3}, 'Y'},
      {"B.VTB", wide, std::nullopt, 'Y'},
      {"C.VTB", sampleFile(2, 3), Bytes{4, 5, 6}, 'N'},
  };
}

// What a destination may hold after the run.
struct Allowed {
  bool absent = false;
  bool old = false;
  bool anyWholeCases = false;        // header and the first k cases, no trailer
  std::optional<std::size_t> cases;  // exactly this many, finished (trailer for a PC target)
};

struct RunOutcome {
  std::optional<int> status;  // when the program ended
  std::string error;          // an exception that is no end of the program
  ScreenShot last;
  std::vector<ScreenShot> waits;
  DosCallCounts calls;
};

struct FaultMatrixTest : ::testing::TestWithParam<Direction> {
  TempDir dir;
  std::vector<Source> sources = fixtureSources();
  FileVariant source() const { return GetParam().source; }
  FileVariant target() const { return GetParam().target; }

  void lay() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) std::filesystem::remove_all(entry.path());
    std::filesystem::create_directory(dir / "OUT");
    for (const Source& s : sources) {
      writeFile(dir / s.name, formBytes(source(), s.content));
      if (s.oldDestination) writeFile(dir / "OUT" / s.name, *s.oldDestination);
    }
  }

  RunOutcome runWith(const FaultPlan& fault) {
    lay();
    FaultInjectingHost faults;  // declared first: it outlives the DOS view on it
    Dos dos = makeDos(dir.str());
    useHost(dos, faults);
    Console console;
    AnsweringUser user;
    user.answers = {
        {"Enter Y or N (or Esc to start over): ", "Y"},
        {"Enter drive (or Esc to start over): ", "C"},
        {"Enter directory (Default=\\XFERFILE): ", "\\OUT\n"},
        {"Enter match string: ", "\n"},
        {"Press any key to choose again...", " "},
        {"Press any key to continue...", " "},
        {"Press any key...", " "},
    };
    for (const Source& s : sources)
      user.answers.push_back({"C:\\OUT\\" + s.name + " exists. Overwrite? Y/N: ", std::string(1, s.overwriteAnswer)});
    console.backend = &user;
    faults.plan = fault;
    RunOutcome outcome;
    try {
      runTransferSession(console, dos, source(), target());
    } catch (const ProgramEnd& end) {
      outcome.status = end.exitStatus;
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
    outcome.last = shoot(console);
    outcome.waits = std::move(user.waits);
    outcome.calls = faults.calls;
    return outcome;
  }

  // Empty when the run took a sane road; otherwise what went wrong.
  std::string judge(const RunOutcome& run) {
    std::ostringstream problems;
    if (!run.error.empty()) {
      problems << "no sane end (" << run.error << ") at this screen:\n" << screenText(run.last);
      return problems.str();
    }
    for (const Source& s : sources)
      if (readFile(dir / s.name) != formBytes(source(), s.content)) problems << s.name << ": the source changed. ";

    std::map<std::string, Allowed> allowed;
    if (run.status) {
      if (*run.status != 1) problems << "ended with status " << *run.status << ". ";
      if (!shows(run.last, "An error has occured.") || !shows(run.last, "STOP - Program terminated."))
        problems << "ended without the fatal screen:\n" << screenText(run.last);
      for (const Source& s : sources) {
        Allowed& a = allowed[s.name];
        a.absent = !s.oldDestination || s.overwriteAnswer == 'Y';
        a.old = s.oldDestination.has_value();
        a.anyWholeCases = s.overwriteAnswer == 'Y';
        if (s.overwriteAnswer == 'Y') a.cases = s.content.cases.size();
      }
    } else {
      // It finished: every file not translated in full must be accounted
      // for on the screen, by the validity table or by a notice.
      const ScreenShot* table = nullptr;
      for (const auto& shot : run.waits)
        if (shows(shot, "GOOD FILE?")) table = &shot;
      const ScreenShot* summary = run.waits.empty() ? nullptr : &run.waits.back();
      if (table == nullptr || summary == nullptr || !shows(*summary, "DONE!")) {
        problems << "finished without the validity table or the summary:\n" << screenText(run.last);
        return problems.str();
      }
      for (const Source& s : sources) {
        Allowed& a = allowed[s.name];
        std::string row = std::string(30 - s.name.size(), ' ') + s.name;
        bool invalid = shows(*table, row + std::string(10, ' ') + "FALSE");
        bool skipped = shows(*summary, "Skipped " + s.name + ":");
        std::string endsInside = s.name + " ends inside a case: ";
        std::optional<std::size_t> cut;
        for (const auto& line : summary->rows)
          if (auto at = line.find(endsInside); at != std::string::npos)
            cut = std::stoul(line.substr(at + endsInside.size()));
        if (s.overwriteAnswer == 'N' || invalid || skipped) {
          a.old = s.oldDestination.has_value();
          a.absent = !s.oldDestination;
        } else {
          a.cases = cut ? *cut : s.content.cases.size();
        }
      }
    }

    for (const Source& s : sources) {
      const Allowed& a = allowed[s.name];
      const auto destination = dir / "OUT" / s.name;
      if (!std::filesystem::exists(destination)) {
        if (!a.absent) problems << s.name << ": no destination. ";
        continue;
      }
      Bytes held = readFile(destination);
      if (a.old && held == *s.oldDestination) continue;
      bool fits = false;
      const FileDescription written = asWritten(s.content);
      for (std::size_t k = 0; k <= s.content.cases.size() && !fits; ++k) {
        if (a.anyWholeCases && held == firstCases(target(), written, k, false)) fits = true;
        if (a.cases == k && held == firstCases(target(), written, k, target() == FileVariant::pc)) fits = true;
      }
      if (!fits)
        problems << s.name << ": the destination holds " << held.size()
                 << " bytes that are no header and whole cases. ";
    }
    return problems.str();
  }
};

INSTANTIATE_TEST_SUITE_P(FaultMatrix, FaultMatrixTest, bothDirections(), directionName);

TEST_P(FaultMatrixTest, EveryFailedCallLeavesSourcesAndWholeCases) {
  const auto started = std::chrono::steady_clock::now();
  RunOutcome clean = runWith(FaultPlan{});
  ASSERT_EQ(judge(clean), "");
  ASSERT_EQ(clean.status, std::nullopt);
  for (const Source& s : sources) {
    Bytes expected = s.overwriteAnswer == 'N' ? *s.oldDestination : formBytes(target(), asWritten(s.content));
    ASSERT_EQ(readFile(dir / "OUT" / s.name), expected) << s.name;
  }
  const long calls = clean.calls.total;

  struct Tally {
    long runs = 0, finished = 0, fatal = 0, failed = 0;
  } tally;
  auto check = [&](const FaultPlan& fault, const std::string& label) {
    RunOutcome run = runWith(fault);
    ++tally.runs;
    (run.status ? tally.fatal : tally.finished)++;
    if (std::string problem = judge(run); !problem.empty()) {
      // The screen of the first few only: one failure tends to repeat for
      // every host error.
      if (++tally.failed <= 3)
        ADD_FAILURE() << label << ": " << problem << "\nlast screen:\n" << screenText(run.last);
      else if (tally.failed <= 40)
        ADD_FAILURE() << label << ": " << problem;
    }
  };

  const std::vector<std::pair<int, const char*>> hostErrors = {
      {ENOENT, "ENOENT"}, {EACCES, "EACCES"}, {EMFILE, "EMFILE"}, {ENOSPC, "ENOSPC"},
      {EIO, "EIO"},       {EFBIG, "EFBIG"},   {EDQUOT, "EDQUOT"}};
  for (long k = 0; k < calls; ++k)
    for (const auto& [error, errorName] : hostErrors)
      check(FaultPlan{.armed = true, .anyOp = true, .callIndex = k, .hostError = error},
            "call " + std::to_string(k) + " fails with " + errorName);

  // Transfers that move fewer bytes than asked: none, or a single one.
  long transfers = 0;
  for (DosOp op : {DosOp::read, DosOp::write}) {
    const long count = clean.calls.byOp[static_cast<int>(op)];
    transfers += count;
    for (long k = 0; k < count; ++k)
      for (std::size_t moved : {0u, 1u})
        check(FaultPlan{.armed = true, .op = op, .callIndex = k, .shortTransfer = true, .shortCount = moved},
              std::string(op == DosOp::read ? "read " : "write ") + std::to_string(k) + " moves " +
                  std::to_string(moved) + " bytes");
  }

  // The calls of the clean run by operation, in DosOp order.
  constexpr const char* opNames[] = {"open", "create", "read",          "write",           "seek",     "position",
                                     "size", "close",  "makeDirectory", "changeDirectory", "truncate", "remove"};
  static_assert(std::size(opNames) == std::size(DosCallCounts{}.byOp));
  std::string byOp;
  for (std::size_t op = 0; op < std::size(opNames); ++op)
    if (clean.calls.byOp[op] > 0)
      byOp += (byOp.empty() ? "" : ", ") + std::string(opNames[op]) + " " + std::to_string(clean.calls.byOp[op]);

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ostringstream summary;
  summary << calls << " calls (" << byOp << ") x " << hostErrors.size() << " host errors + " << transfers
          << " reads and writes x 2 short counts = " << tally.runs << " runs: " << tally.finished << " finished, "
          << tally.fatal << " ended on the fatal screen, " << tally.failed << " failed (" << seconds << " s)";
  std::cout << "[ matrix   ] " << summary.str() << "\n";
  RecordProperty("matrix", summary.str());
  EXPECT_EQ(tally.failed, 0);
}

}  // namespace
}  // namespace tramo::test
