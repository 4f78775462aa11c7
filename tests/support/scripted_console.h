// A console fed from a script of keys, for in-process tests of the screens.
#pragma once

#include <string>
#include <vector>

#include "platform/terminal/console.h"
#include "platform/terminal/scripted_keys.h"

namespace tramo::test {

using tramo::ScriptedKeys;
using tramo::ScriptExhausted;
using tramo::ScriptKey;

// Builders for scripts.
std::vector<ScriptKey> keys(const std::string& text);  // each character a key; '\n' is Enter
ScriptKey key(int code, long afterPolls = 0);
std::vector<ScriptKey> extendedKey(int scanCode, long afterPolls = 0);

// A console with a script behind it.
struct ScriptedConsole {
  Console console;
  ScriptedKeys input;
  ScriptedConsole() { console.backend = &input; }
  ScriptedConsole(const ScriptedConsole&) = delete;
  void add(const std::vector<ScriptKey>& steps) { input.script.insert(input.script.end(), steps.begin(), steps.end()); }
  void add(ScriptKey step) { input.script.push_back(step); }
  void add(const std::string& text) { add(keys(text)); }
  // The screen as 25 lines of text, trailing blanks removed, code page 437
  // bytes above 127 kept as they are.
  std::vector<std::string> lines() const;
  // One row, trailing blanks removed.
  std::string line(int row) const;
  // The whole screen as one text, rows joined by '\n' (for failure messages).
  std::string dump() const;
};

}  // namespace tramo::test
